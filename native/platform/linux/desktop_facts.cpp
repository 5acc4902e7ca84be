// This computer's facts on Linux: the key codes, the front window and the pointer, the battery,
// the desktop picture and folder.
#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "gobject_ptr.h"
#include "platform/linux_desktop.h"
#include "platform/uri_list.h"
#include "x11_connection.h"
#include "x11_front.h"
#include "x11_pointer.h"

namespace platform {
namespace {

// Answers questions about this computer from three sources: files under /sys for the battery,
// GSettings for the wallpaper, and an X11 connection for the front window and pointer.
// LinuxDesktopFacts joins them behind the DesktopFacts interface, and make_desktop_facts hands it
// out. The connection is the only state kept between calls; it is opened on demand and used under
// mu_, while the other answers are read afresh each time.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The settings of a schema, when it is installed (g_settings_new ends the program otherwise).
GObjectPtr<GSettings> settings_of(const char* schema_id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    // TRUE makes the lookup search the parent sources as well as the default one.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (schema == nullptr) return nullptr;
    GObjectPtr<GSettings> settings(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);
    return settings;
}

// g_settings_get_string ends the program on a key its schema lacks, so color-scheme and
// picture-uri-dark are checked here before they are read.
bool has_key(GSettings* settings, const char* key) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    const bool has = schema != nullptr && g_settings_schema_has_key(schema, key);
    if (schema) g_settings_schema_unref(schema);
    return has;
}

std::string string_of(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

bool dark_scheme() {
    auto ui = settings_of("org.gnome.desktop.interface");
    return ui && has_key(ui.get(), "color-scheme") &&
           string_of(ui.get(), "color-scheme") == "prefer-dark";
}

class LinuxDesktopFacts final : public DesktopFacts {
  public:
    KeyFacts keys() const override { return {kOsLinux, KeyCodeSet::kX11}; }

    std::optional<FrontWindow> front_window() const override {
        // Held over both the check and the use: display() may replace x_, which would destroy a
        // connection another thread is still using.
        std::lock_guard hold(mu_);
        if (!display()) return std::nullopt;
        return x11_front_window(x_->dpy());
    }

    bool pointer_hidden() const override {
        std::lock_guard hold(mu_);
        // Without a display the pointer counts as not hidden.
        return display() && x11_pointer_hidden(x_->dpy());
    }

    bool laptop() const override { return own_battery("/sys/class/power_supply"); }
    std::optional<WallpaperFile> wallpaper() const override { return gnome_wallpaper(); }
    std::optional<std::string> desktop_folder() const override { return xdg_desktop_folder(); }

  private:
    // Opened when first asked; a lost display is opened again on the next ask (under `mu_`).
    bool display() const {
        if (!x_ || x_->lost()) x_ = std::make_unique<X11Connection>("");
        return x_->ok();
    }

    mutable std::mutex mu_;
    mutable std::unique_ptr<X11Connection> x_;
};

}  // namespace

bool own_battery(const std::string& root) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        // Skips "." and ".." along with hidden entries.
        if (e->d_name[0] == '.') continue;
        const std::string supply = root + "/" + e->d_name;
        if (first_line(supply + "/type") != "Battery") continue;
        struct stat st {};
        // A battery with no scope file counts as the computer's own, and so does one whose scope
        // is "System"; a wireless mouse's battery, with scope "Device", is passed over. The stat
        // is needed because first_line gives "" for a missing file and an empty one alike.
        const bool scoped = ::stat((supply + "/scope").c_str(), &st) == 0;
        if (!scoped || first_line(supply + "/scope") == "System") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::optional<WallpaperFile> gnome_wallpaper() {
    auto background = settings_of("org.gnome.desktop.background");
    if (!background) return std::nullopt;
    const char* key = "picture-uri";
    if (dark_scheme() && has_key(background.get(), "picture-uri-dark")) key = "picture-uri-dark";
    const std::string uri = string_of(background.get(), key);
    // A value that starts with "/" is taken as a plain path; anything else must convert from a
    // file URI, or there is no wallpaper.
    auto path = uri.rfind("/", 0) == 0 ? std::optional<std::string>(uri) : file_uri_path(uri);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The second part joins modification time and size, so a picture rewritten under the same path
    // normally gives a different text: 2048 bytes changed at 12 s and 500 ns give "12.500|2048".
    return WallpaperFile{*path, std::to_string(st.st_mtim.tv_sec) + "." +
                                    std::to_string(st.st_mtim.tv_nsec) + "|" +
                                    std::to_string(st.st_size)};
}

std::optional<std::string> xdg_desktop_folder() {
    // GLib owns the returned string, so it is copied. When no folder is configured, the fallback
    // is built from the home folder without checking that it exists.
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)) return std::string(d);
    const char* home = g_get_home_dir();
    if (home == nullptr) return std::nullopt;
    return std::string(home) + "/Desktop";
}

std::unique_ptr<DesktopFacts> make_desktop_facts() {
    return std::make_unique<LinuxDesktopFacts>();
}

}  // namespace platform
