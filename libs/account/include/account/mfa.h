#pragma once
// The authenticator set-up waiting for its confirmation: its KE3 lives only here, wiped on every
// clear, and is handed out only for the same set-up and account before its deadline.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "account/failure.h"
#include "account/result.h"

namespace account::mfa {

// Bytes wiped when dropped; moves leave the source empty.
class Proof {
  public:
    Proof() = default;
    explicit Proof(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Proof(Proof&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    Proof& operator=(Proof&& other) noexcept;
    Proof(const Proof&) = delete;
    Proof& operator=(const Proof&) = delete;
    ~Proof() { wipe(); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    Proof copy() const { return Proof(bytes_); }
    void wipe();

  private:
    std::vector<uint8_t> bytes_;
};

inline constexpr uint64_t kSetupLifetimeUs = 120'000'000;

struct Pending {
    std::string pending;
    std::string owner;
    Proof proof;
    uint64_t deadline_us = 0;  // monotonic
};

// One per client, behind its pending set-up lock; every clear advances the generation.
struct PendingState {
    std::optional<Pending> slot;
    uint64_t generation = 0;

    void clear();
    // A copy of the proof for this set-up and owner before the deadline; else "expired" (the
    // slot cleared when it timed out or belongs to another owner, kept for another set-up).
    Result<Proof, Failure> proof(const std::string& pending, const std::string& owner,
                                 uint64_t now_us);
};

}  // namespace account::mfa
