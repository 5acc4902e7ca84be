// Focused-field reports from a host: parsing never fails loudly, a password field carries no
// text, an answer carries the same field as its report, and both printed forms are made.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/field.h"
#include "mcp/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view report(reinterpret_cast<const char*>(data), size);
    using mcp::field::Field;
    const auto f = Field::parse(report);
    const auto answer = Field::parse_answer("18446744073709551615\t" + std::string(report));
    if (!answer || answer->first != 18446744073709551615u || answer->second != f) std::abort();
    (void)Field::parse_answer(report);
    if (!f) return 0;
    if (f->password && (f->value || f->selection || f->length)) std::abort();
    const std::string json = mcp::dump(Field::json(*f));
    if (json.empty() || json.front() != '{') std::abort();
    const std::string shown = fmt::format("{}", *f);
    if (shown.rfind("field ", 0) != 0) std::abort();
    return 0;
}
