#pragma once
// An account service's ticket signing key for tests, made from one seed byte.
#include <sodium.h>

#include <array>

#include "engine/host_ticket.h"

namespace apptest {

struct TicketSigner {
    std::array<uint8_t, 32> pk{};
    std::array<uint8_t, 64> sk{};
    explicit TicketSigner(uint8_t seed_byte) {
        std::array<uint8_t, 32> seed{};
        seed.fill(seed_byte);
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    }
    engine::host_ticket::ServiceKey key() const { return {engine::host_ticket::key_id(pk), pk}; }
};

}  // namespace apptest
