// The place client's line reader, fed an answer in chunks of every size: the lines and the
// pending bytes always add up to what came, no line holds a line feed, and each line's object
// reading never fails in another way than saying "none".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desk/place_client.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    desk::place::LineReader reader;
    std::string seen;
    for (size_t at = 0; at < in.size(); at += chunk) {
        const std::string part = in.substr(at, chunk);
        CHECK(reader.add(part.data(), part.size()));
        while (auto line = reader.next()) {
            CHECK(line->find('\n') == std::string::npos);
            if (auto answer = desk::place::answer_object(*line)) {
                CHECK(answer->is_object());
                (void)desk::place::final_answer(*answer);
            }
            seen += *line + "\n";
        }
    }
    CHECK(seen.size() + reader.pending() == in.size());
    CHECK(in.compare(0, seen.size(), seen) == 0);
    return 0;
}
