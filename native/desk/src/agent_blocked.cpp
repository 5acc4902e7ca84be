// The applications no AI agent may drive or read: password managers, system settings, credential
// prompts and this program itself, by the ids and program names they show on each system.
#include <string>
#include <string_view>

#include "agent_state.h"
#include "base/bundle.h"

namespace desk {
namespace {

// Lower case; the two entries of this program's own id come from its bundle id.
constexpr std::string_view kBlocked[] = {
    "keepass.exe",
    "keepassxc.exe",
    "1password.exe",
    "bitwarden.exe",
    "systemsettings.exe",
    "halvane.exe",
    "brellix-desktop.exe",
    "com.apple.systempreferences",
    "com.apple.keychainaccess",
    "com.apple.passwords",
    "com.1password.1password",
    "com.bitwarden.desktop",
    "org.keepassxc.keepassxc",
    "gnome-control-center",
    "gnome-control-center.desktop",
    "org.gnome.controlcenter",
    "org.gnome.controlcenter.desktop",
    "org.gnome.settings",
    "org.gnome.settings.desktop",
    "org.gnome.shell",
    "keepassxc",
    "keepassxc.desktop",
    "org.keepassxc.keepassxc.desktop",
    "keepass2",
    "keepass2.desktop",
    "1password",
    "1password.desktop",
    "com.1password.1password.desktop",
    "bitwarden",
    "bitwarden.desktop",
    "com.bitwarden.desktop.desktop",
    "seahorse",
    "seahorse.desktop",
    "org.gnome.seahorse.application",
    "org.gnome.seahorse.application.desktop",
    "gcr-prompter",
    "gcr-prompter.desktop",
    "org.gnome.keyring.systemprompter",
    "gnome-keyring-prompt",
    "polkit-gnome-authentication-agent-1",
    "brellix-desktop",
    "brellix-desktop.desktop",
    "halvane-ubuntu",
    "halvane-ubuntu.desktop",
    "halvane-ubuntu-lab",
    "halvane-ubuntu-lab.desktop",
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

int32_t agent_app_blocked(const char* app) {
    if (app == nullptr || app[0] == '\0') return 0;
    const std::string name = lower(app);
    for (std::string_view entry : kBlocked) {
        if (name == entry) return 1;
    }
    static const std::string own = lower(base::kBundleId);
    return name == own || name == own + ".dev" ? 1 : 0;
}

}  // namespace desk
