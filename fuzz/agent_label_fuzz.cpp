// Agent names to pointer labels: any name gives a non-empty label, in one pass over the name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desk/agent_label.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string label =
        desk::agent_label(std::string_view(reinterpret_cast<const char*>(data), size));
    if (label.empty() || label.size() > size + 16) std::abort();
    return 0;
}
