// The compiled-in configuration and its accessors.
#include "app/config.h"

#include <cstdlib>

#include "mcp/utf8.h"

namespace config {
namespace {

// The minisign public key (the whole key file, Base64) that update archives must be signed with.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0YzNTFDREVGRjQwOTNBOApSV1NvazBELzNo"
    "dzFmd2hJMmk5b0FoM08zMFREVm1Zbks0a2Mrejg1bXZ5U0NDSWxNL1I0QTRZYQo=";

constexpr std::string_view kBlanks = " \t\n\r\f\v";

// The result is a view into `s`, so the caller's text must outlive it. A text of blanks only gives
// an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    // Both positions are inclusive, hence the 1: for "  ab " first is 2 and last is 3, which gives
    // a length of 2.
    return s.substr(first, last - first + 1);
}

}  // namespace

Config build() {
    Config c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    // Declared invisible: the window appears only when the start rules show it, so a start with
    // "--hidden" does not flash it.
    c.main = DeclaredWindow{.label = "main",
                            .page = "/index.html",
                            .title = std::string(kProductName),
                            .width = 1280,
                            .height = 800,
                            .min_width = 960,
                            .min_height = 640,
                            .centred = true,
                            .visible = false,
                            .resizable = true,
                            .file_drop = false};
    // The JSON library turns a brace list into an object when each entry is a pair led by a
    // string, so this is {"updater": {...}}. An entry of another shape would turn its whole level
    // into an array.
    c.plugins = {{"updater",
                  {{"pubkey", std::string(kUpdaterPubkey)},
                   {"requireSignedVersion", true},
                   {"windows", {{"installMode", "quiet"}}}}}};
    return c;
}

std::string content_policy() {
    return content_policy({});
}

std::string content_policy(std::string_view script_hashes) {
    std::string script = "'self'";
    // The separating blank is added only with hashes, so without them the directive reads
    // "script-src 'self'". The sources go in as given and must already be quoted and separated by
    // blanks.
    if (!script_hashes.empty()) {
        script += ' ';
        script += script_hashes;
    }
    // The pages talk to the native side through script messages, never through fetch, so
    // connect-src needs nothing beyond the asset scheme itself.
    return "default-src 'self'; script-src " + script +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
           "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

std::optional<std::string> api_url_from(const char* env_value) {
    std::string_view v = kBuiltinApiUrl;
    // An unset variable or bytes that are not UTF-8 leave the built-in address in place. An empty
    // value does replace it, and so ends as nothing below.
    if (env_value && mcp::valid_utf8(env_value)) v = env_value;
    // Blanks go before the slashes, or a blank at the end would hide them: " x// " becomes "x//"
    // and then "x". A value of "/" alone ends empty.
    v = trim(v);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> api_url() {
    return api_url_from(std::getenv("BRELLIX_API_URL"));
}

// Each level's type is checked before it is read, so a missing or misshapen section gives nothing
// instead of an exception from the JSON library.
std::optional<std::string> updater_pubkey(const nlohmann::json& plugins) {
    if (!plugins.is_object()) return std::nullopt;
    const auto section = plugins.find("updater");
    if (section == plugins.end() || !section->is_object()) return std::nullopt;
    const auto key = section->find("pubkey");
    if (key == section->end() || !key->is_string()) return std::nullopt;
    // A view into the string held by `plugins`; the return below copies it, so the result does not
    // depend on the JSON value.
    const auto text = trim(key->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> updater_pubkey() {
    return updater_pubkey(build().plugins);
}

}  // namespace config
