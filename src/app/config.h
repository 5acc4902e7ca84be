#pragma once
// The application's compiled-in configuration: identity, the declared main window, the content
// policy, the self-update settings, and the two accessors the rest of the program reads.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace config {

inline constexpr std::string_view kProductName = "Halvane";
inline constexpr std::string_view kVersion = "1.0.59";
// Names the data, cache and log folders and the agent socket; the same as mcp::names::kBundleId.
inline constexpr std::string_view kIdentifier = "app.halvane.desktop";
inline constexpr std::string_view kPackageName = "brellix-desktop";
inline constexpr std::string_view kDescription =
    "Halvane (Халвейн) — приложение управления (главное окно)";
// The account and update service when BRELLIX_API_URL is not set.
inline constexpr std::string_view kBuiltinApiUrl = "https://cloud.halvane.app";

// A window the configuration declares; sizes in logical points.
struct DeclaredWindow {
    std::string label;
    std::string page;  // path in the embedded assets
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool centred = false;
    bool visible = true;
    bool resizable = true;
    bool file_drop = true;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    DeclaredWindow main;
    // Plug-in sections by name; only "updater" has settings.
    nlohmann::json plugins;
};

// Builds the whole configuration; the same value on every call.
Config build();

// The content policy without script hashes, one directive after another, "; "-separated.
std::string content_policy();
// The policy with `script_hashes` ("'sha256-…'" sources) appended to script-src.
std::string content_policy(std::string_view script_hashes);

// The service base URL: BRELLIX_API_URL when set (even empty) and valid UTF-8, else the
// built-in one; blanks at both ends and every trailing "/" removed; nothing when empty.
std::optional<std::string> api_url();
// The same rule applied to a given value (unset: nullopt); read afresh by api_url on each call.
std::optional<std::string> api_url_from(const char* env_value);

// The updater's public key from the "updater" plug-in section, trimmed; nothing when missing,
// not a text or blank.
std::optional<std::string> updater_pubkey(const nlohmann::json& plugins);
std::optional<std::string> updater_pubkey();

}  // namespace config
