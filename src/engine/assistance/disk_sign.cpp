/*
 * Wraps the engine's C signing call and turns its non-zero return into a failure, so callers
 * handle a result type and not a status code.
 */
#include "engine/assistance/disk_sign.h"

#include "zn/zn.h"

namespace engine::assistance {

account::Result<account::assistance::Signature, account::Failure> disk_sign(const char* folder,
                                                                            std::span<const uint8_t> message) {
    account::assistance::Signature signature{};
    if (zn_identity_sign(folder, message.data(), message.size(), signature.data()) != 0)
        return account::Failure("native-proof");
    return signature;
}

}  // namespace engine::assistance
