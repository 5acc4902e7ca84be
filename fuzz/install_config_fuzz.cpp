// The AI clients' configuration files, any bytes: no crash, and a TOML file that parses is always
// edited, never refused as unsafe (the editor checks that everything but our entry stays equal).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mcp/install/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using namespace mcp::install;
    const bool toml = data[0] & 1, with = data[0] & 2;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!toml) {
        const auto e = entry("/opt/it's/brellix-desktop");
        (void)json_after(text, "/c.json", with ? &e : nullptr);
        return 0;
    }
    const auto out = toml_after(text, "/c.toml",
                                with ? std::optional<std::string>("/opt/\"q\"\\/b") : std::nullopt);
    if (const auto* f = std::get_if<Fault>(&out); f && f->text.find("safely") != std::string::npos)
        std::abort();
    if (const auto* s = std::get_if<std::string>(&out); s && toml_connected(*s) != with) std::abort();
    return 0;
}
