// The waiting authenticator set-up and its wiped proof.
#include "account/mfa.h"

#include <sodium.h>

namespace account::mfa {

Proof& Proof::operator=(Proof&& other) noexcept {
    if (this != &other) {
        // The old bytes are wiped before the move, which would otherwise free them unwiped. The
        // self-test keeps a self-move from erasing its own proof.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void Proof::wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

void PendingState::clear() {
    // Counts up even when no slot is waiting.
    ++generation;
    if (slot) slot->proof.wipe();
    slot.reset();
}

Result<Proof, Failure> PendingState::proof(const std::string& pending, const std::string& owner,
                                           uint64_t now_us) {
    if (!slot) return Failure(failure::kExpired);
    // A passed deadline or another owner discards the set-up, while a wrong pending identifier
    // leaves it in place. The deadline itself already counts as passed.
    if (now_us >= slot->deadline_us || slot->owner != owner) {
        clear();
        return Failure(failure::kExpired);
    }
    if (slot->pending != pending) return Failure(failure::kExpired);
    return slot->proof.copy();
}

}  // namespace account::mfa
