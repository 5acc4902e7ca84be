// The host settings file's reader. Invariants: a damaged text turns requests off and keeps its
// bytes for the copy; a text that reads is written in a form that reads back equal.
#include <cstdint>
#include <string_view>

#include "engine/host_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace hs = engine::host_settings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = hs::from_text(text);
    if (read.found == hs::Found::damaged) {
        CHECK(!read.settings.accept_requests && read.text == text && !read.error.empty());
        return 0;
    }
    CHECK(read.found == hs::Found::read);
    const auto again = hs::from_text(hs::to_text(read.settings));
    CHECK(again.found == hs::Found::read);
    CHECK(again.settings == read.settings);
    return 0;
}
