// File URI lists as other programs put them on the clipboard: every path read is absolute and
// holds no zero byte, and a path written and read again is the same path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/uri_list.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& paths : {platform::uri_list_paths(text), platform::copied_files_paths(text)}) {
        for (const auto& p : paths) {
            CHECK(!p.empty() && p[0] == '/' && p.find('\0') == std::string::npos);
            CHECK(platform::file_uri_path(platform::file_uri(p)) == p);
        }
        CHECK(platform::uri_list_paths(platform::uri_list(paths)) == paths);
    }
    return 0;
}
