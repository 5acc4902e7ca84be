#pragma once
// An Ed25519 key pair that stands for an engine identity in tests: it signs as the identity's
// folder would.
#include <sodium.h>

#include <span>
#include <string>
#include <vector>

#include "account/assistance.h"
#include "account/b64_field.h"

namespace test_support {

struct SigningIdentity {
    account::assistance::Key32 pk{};
    std::array<uint8_t, 64> sk{};

    SigningIdentity() { crypto_sign_keypair(pk.data(), sk.data()); }
    account::assistance::Signature sign(std::span<const uint8_t> message) const {
        account::assistance::Signature s{};
        crypto_sign_detached(s.data(), nullptr, message.data(), message.size(), sk.data());
        return s;
    }
    std::string sign_b64(std::span<const uint8_t> message) const { return account::api::b64(sign(message)); }
    // The identity as the account library's signer; it must outlive the signer.
    account::assistance::Signer signer() const {
        return [this](std::span<const uint8_t> m) -> account::Result<account::assistance::Signature, account::Failure> {
            return sign(m);
        };
    }
};

}  // namespace test_support
