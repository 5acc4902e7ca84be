// Sealed boxes, wrapped keys and address-book proofs arrive from the account service. Foreign
// bytes never open (they carry no valid tag under our fixed key), never crash, and every refusal
// is one of the documented reasons; a proof record that reads back writes the same JSON.
#include <nlohmann/json.hpp>

#include "account/crypto.h"
#include "account/device_keys.h"
#include "account/qr_book.h"
#include "fuzz_support.h"

namespace {

using namespace account::crypto;

Key fixed_key() {
    std::array<uint8_t, 32> b{};
    b[0] = 1;
    return Key(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    const Key key = fixed_key();

    const auto box = open_book(key, "acct", 1, in);
    CHECK(!box);
    CHECK(box.error() == (size < kNonceBytes ? Error::too_short : Error::cannot_open));

    const std::array<uint8_t, 32> own{7};
    const auto unwrapped = unwrap_with(in, own);
    CHECK(!unwrapped);
    CHECK(size >= 32 || unwrapped.error() == Error::too_short);

    const auto parsed = nlohmann::json::parse(in.begin(), in.end(), nullptr, false);
    if (parsed.is_discarded()) return 0;
    const auto proof = account::qr_book::Proof::from_json(parsed);
    if (!proof) return 0;
    const auto again = account::qr_book::Proof::from_json(proof->to_json());
    CHECK(again && again->to_json() == proof->to_json());
    const std::array<uint8_t, 32> secret{};
    CHECK(!proof->verify(secret, "https://x", "c") || proof->mac.size() == 32);
    return 0;
}
