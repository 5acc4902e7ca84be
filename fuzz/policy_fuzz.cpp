// The policy file's reader on any bytes: whatever it accepts is written back and reads back equal,
// and the written form is stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/policy.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mcp::policy;
    const auto p = from_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!p) return 0;
    const std::string text = to_text(*p);
    const auto again = from_text(text);
    CHECK(again && *again == *p);
    CHECK(to_text(*again) == text);
    Policy q = *p;
    q.approve("n", "/p", "t");
    q.approve("n", "/p", "later");
    q.set_access("c", true);
    CHECK(q.clients.back().name == "n" || q.clients.size() == p->clients.size());
    CHECK(q.allowed.back() == "c");
    return 0;
}
