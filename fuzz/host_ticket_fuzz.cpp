// The host ticket check. Invariants: unknown-key only for a well-formed ticket; an identified
// ticket names 1 to 64 bytes and holds exactly 126 + n bytes; a ticket the issuer makes from the
// input's fields is identified exactly when its name, flags and times allow it.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "engine/host_ticket.h"
#include "fuzz_support.h"

namespace {

namespace ht = engine::host_ticket;

struct Issuer {
    std::array<uint8_t, 32> pk{};
    std::array<uint8_t, 64> sk{};
    Issuer() {
        std::array<uint8_t, 32> seed{};
        seed.fill(0x42);
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    }
};

const Issuer& issuer() {
    static const Issuer i;
    return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& is = issuer();
    const std::vector<ht::ServiceKey> keys = {{ht::key_id(is.pk), is.pk}};
    std::array<uint8_t, 32> viewer{};
    viewer.fill(7);
    const std::span<const uint8_t> input(data, size);

    const auto r = ht::check(input, keys, 1234, viewer, 1'700'000'000);
    if (r.kind != ht::TicketCheck::Kind::invalid)
        CHECK(size >= ht::kFixedBytes && size == ht::kFixedBytes + data[53]);
    if (r.kind == ht::TicketCheck::Kind::identified)
        CHECK(!r.name.empty() && r.name.size() <= ht::kMaxName);

    // Fields from the input: flags, two time offsets, then the name.
    if (size < 3) return 0;
    ht::Fields f;
    f.kid = keys[0].kid;
    f.host_id = 1234;
    f.viewer_pk = viewer;
    f.flags = data[0];
    const uint64_t now = 1'700'000'000;
    f.not_before = static_cast<uint32_t>(now - 200 + data[1] * 2);  // now - 200 .. now + 310
    f.not_after = static_cast<uint32_t>(now - 200 + data[2] * 2);
    f.name.assign(reinterpret_cast<const char*>(data + 3), std::min<size_t>(size - 3, 70));
    const auto made = ht::check(ht::make(f, is.sk), keys, 1234, viewer, now);
    const bool should = (f.flags & 2) && !f.name.empty() && f.name.size() <= ht::kMaxName &&
                        base::valid_utf8(f.name) && now <= uint64_t{f.not_after} + ht::kSlackS &&
                        now + ht::kSlackS >= f.not_before;
    CHECK((made.kind == ht::TicketCheck::Kind::identified) == should);
    if (should) CHECK(made.name == f.name && made.agent == ((f.flags & 1) != 0));
    return 0;
}
