/*
 * Runs Argon2id through libargon2's context interface and provides two stretch functions of the
 * same shape. One forwards to argon2id with fixed production settings, the other copies its input
 * through unchanged. Both are deterministic, so login reaches the same key as registration.
 */
#include "account/opaque_ksf.h"

#include <argon2.h>

#include <algorithm>
#include <array>

namespace opaque {

bool argon2id(std::span<uint8_t> out, std::span<const uint8_t> password,
              std::span<const uint8_t> salt, std::span<const uint8_t> secret,
              std::span<const uint8_t> ad, const Argon2Params& params) {
    // libargon2 takes non-const pointers but only reads password, salt, secret and ad unless
    // asked to clear them, which we do not.
    if (out.size() > UINT32_MAX || password.size() > UINT32_MAX) return false;
    // Zeroing the context leaves the allocation callbacks null, so libargon2 uses its own
    // allocator.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(out.size());
    ctx.pwd = const_cast<uint8_t*>(password.data());
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = const_cast<uint8_t*>(salt.data());
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.secret = const_cast<uint8_t*>(secret.data());
    ctx.secretlen = static_cast<uint32_t>(secret.size());
    ctx.ad = const_cast<uint8_t*>(ad.data());
    ctx.adlen = static_cast<uint32_t>(ad.size());
    ctx.t_cost = params.passes;
    ctx.m_cost = params.memory_kib;
    ctx.lanes = params.lanes;
    // The lane count changes the result; the thread count affects only the speed.
    ctx.threads = params.lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

// The salt and parameters are part of the result: changing either gives existing passwords
// different keys.
bool argon2id_stretch(std::span<const uint8_t, kHashBytes> in, std::span<uint8_t, kHashBytes> out) {
    static constexpr std::array<uint8_t, kStretchSaltBytes> kSalt{};
    return argon2id(out, in, kSalt, {}, {}, kArgon2Production);
}

// Adds no cost and cannot fail.
bool identity_stretch(std::span<const uint8_t, kHashBytes> in, std::span<uint8_t, kHashBytes> out) {
    std::copy(in.begin(), in.end(), out.begin());
    return true;
}

}  // namespace opaque
