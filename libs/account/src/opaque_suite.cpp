/*
 * Builds the production suite on the first call and returns that same object afterwards. It joins
 * the login context, Argon2id stretching and libsodium's random source, whose hook reports false
 * if libsodium cannot start.
 */
#include <sodium.h>

#include "account/opaque_ksf.h"
#include "account/opaque_types.h"

namespace opaque {

const Suite& production_suite() {
    static const Suite suite = [] {
        Suite s;
        s.context.assign(kLoginContext.begin(), kLoginContext.end());
        s.stretch = argon2id_stretch;
        s.random = [](std::span<uint8_t> out) {
            // sodium_init makes the random source ready; idempotent and thread-safe.
            static const bool ready = sodium_init() >= 0;
            if (!ready) return false;
            randombytes_buf(out.data(), out.size());
            return true;
        };
        return s;
    }();
    return suite;
}

}  // namespace opaque
