#include "base/hkdf.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace base {
namespace {

// One hash family's HMAC as the HKDF construction uses it.
template <size_t HashLen, typename State, auto Init, auto Update, auto Final>
struct Hmac {
    static constexpr size_t kLen = HashLen;

    static void mac(uint8_t out[HashLen], std::span<const uint8_t> key,
                    std::initializer_list<std::span<const uint8_t>> parts) {
        State st;
        Init(&st, key.data(), key.size());
        for (auto p : parts) Update(&st, p.data(), p.size());
        Final(&st, out);
        sodium_memzero(&st, sizeof st);
    }
};

using HmacSha256 = Hmac<crypto_auth_hmacsha256_BYTES, crypto_auth_hmacsha256_state,
                        crypto_auth_hmacsha256_init, crypto_auth_hmacsha256_update,
                        crypto_auth_hmacsha256_final>;
using HmacSha512 = Hmac<crypto_auth_hmacsha512_BYTES, crypto_auth_hmacsha512_state,
                        crypto_auth_hmacsha512_init, crypto_auth_hmacsha512_update,
                        crypto_auth_hmacsha512_final>;

template <typename H>
void extract(std::span<uint8_t, H::kLen> prk, std::span<const uint8_t> salt,
             std::span<const uint8_t> ikm) {
    std::array<uint8_t, H::kLen> zeros{};
    if (salt.empty()) salt = zeros;
    H::mac(prk.data(), salt, {ikm});
}

template <typename H>
bool expand(std::span<uint8_t> out, std::span<const uint8_t> prk, std::span<const uint8_t> info) {
    if (out.size() > 255 * H::kLen) return false;
    std::array<uint8_t, H::kLen> block;
    size_t done = 0;
    for (uint8_t counter = 1; done < out.size(); ++counter) {
        const std::span<const uint8_t> previous(block.data(), done == 0 ? 0 : H::kLen);
        const std::span<const uint8_t> counter_byte(&counter, 1);
        H::mac(block.data(), prk, {previous, info, counter_byte});
        const size_t n = std::min(H::kLen, out.size() - done);
        std::copy_n(block.begin(), n, out.begin() + done);
        done += n;
    }
    sodium_memzero(block.data(), block.size());
    return true;
}

template <typename H>
bool hkdf(std::span<uint8_t> out, std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
          std::span<const uint8_t> info) {
    if (out.size() > 255 * H::kLen) return false;
    if (out.empty()) return true;
    std::array<uint8_t, H::kLen> prk;
    extract<H>(prk, salt, ikm);
    const bool ok = expand<H>(out, prk, info);
    sodium_memzero(prk.data(), prk.size());
    return ok;
}

}  // namespace

bool hkdf_sha256(std::span<uint8_t> out, std::span<const uint8_t> salt,
                 std::span<const uint8_t> ikm, std::span<const uint8_t> info) {
    return hkdf<HmacSha256>(out, salt, ikm, info);
}

bool hkdf_sha512(std::span<uint8_t> out, std::span<const uint8_t> salt,
                 std::span<const uint8_t> ikm, std::span<const uint8_t> info) {
    return hkdf<HmacSha512>(out, salt, ikm, info);
}

void hkdf_sha512_extract(std::span<uint8_t, 64> prk, std::span<const uint8_t> salt,
                         std::span<const uint8_t> ikm) {
    extract<HmacSha512>(prk, salt, ikm);
}

bool hkdf_sha512_expand(std::span<uint8_t> out, std::span<const uint8_t> prk,
                        std::span<const uint8_t> info) {
    return expand<HmacSha512>(out, prk, info);
}

}  // namespace base
