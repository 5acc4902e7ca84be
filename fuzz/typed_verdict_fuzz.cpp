// Typed-text checks on two field reports and a text, with the host's numbers often near 2^64:
// every check ends in a value, never a read outside a text, and a mismatch shows short windows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "mcp/quote.h"
#include "mcp/typed.h"

namespace {

// Keeps the parsed number, or puts one of the edges of 64 bits in its place.
std::optional<uint64_t> number(FuzzedDataProvider& in, std::optional<uint64_t> v) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 1:
            return kMax - in.ConsumeIntegralInRange<uint64_t>(0, 8);
        case 2:
            return in.ConsumeIntegralInRange<uint64_t>(0, 16);
        case 3:
            return uint64_t{1} << 63;
        case 4:
            return std::nullopt;
        default:
            return v;
    }
}

std::optional<mcp::field::Field> field(FuzzedDataProvider& in) {
    auto f = mcp::field::Field::parse(in.ConsumeRandomLengthString(2000));
    if (!f) return f;
    if (in.ConsumeBool()) {
        const auto start =
            number(in, f->selection ? std::optional(f->selection->first) : std::nullopt);
        const auto n =
            number(in, f->selection ? std::optional(f->selection->second) : std::nullopt);
        f->selection.reset();
        if (start && n) f->selection = std::pair{*start, *n};
        f->length = number(in, f->length);
        f->from = number(in, f->from);
        f->cut = in.ConsumeBool();
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto before = field(in);
    const auto after = field(in);
    const std::string text = in.ConsumeRandomLengthString(1000);
    if (!before || !after) return 0;
    using namespace mcp::typed;
    if (const auto why = unchecked(*before, text); why && why->empty()) std::abort();
    (void)not_empty(*before, own(*before, after));
    const Verdict v = verdict(*before, text, *after);
    const std::string said = message(v, in.ConsumeBool());
    if (said.empty() != !std::holds_alternative<Differs>(v)) std::abort();
    if (const auto* u = std::get_if<Unchecked>(&v); u && u->reason.empty()) std::abort();
    if (const auto* d = std::get_if<Differs>(&v)) {
        // 160 characters and an ellipsis at each end at most.
        if (mcp::char_count(d->want) > 162 || mcp::char_count(d->got) > 162) std::abort();
    }
    return 0;
}
