#pragma once
// End-to-end sealing of account data: the symmetric seal, keys wrapped for a device's X25519
// key, the address-book and picture seals and the opaque slot names the service sees.
//
// Layouts (all byte strings):
//   sealed box   = nonce (24) || XChaCha20-Poly1305 ciphertext (n) || tag (16)
//   wrapped key  = ephemeral X25519 public key (32) || sealed box of the 32-byte key (72)
// Every function is pure apart from the system's random source and may run on any thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/result.h"

namespace account::crypto {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 24;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kSealOverhead = kNonceBytes + kTagBytes;
inline constexpr size_t kWrappedBytes = 32 + kSealOverhead + kKeyBytes;

using Nonce = std::array<uint8_t, kNonceBytes>;
using PublicKey = std::array<uint8_t, 32>;

// A 32-byte secret key; every copy is wiped when it goes.
class Key {
  public:
    Key() = default;
    explicit Key(std::span<const uint8_t, kKeyBytes> bytes);
    Key(const Key& other) = default;
    Key& operator=(const Key& other) = default;
    ~Key();

    std::span<const uint8_t, kKeyBytes> bytes() const { return bytes_; }
    std::span<uint8_t, kKeyBytes> mutable_bytes() { return bytes_; }
    // Constant time.
    bool operator==(const Key& other) const;

  private:
    std::array<uint8_t, kKeyBytes> bytes_{};
};

// Why something did not open. Stays inside the account client; callers map it to their own
// failure code.
enum class Error { too_short, cannot_open, weak_key, not_a_key };

// "too short", "cannot open", "weak key", "not a key".
std::string_view error_text(Error error);

template <typename T>
using Opened = Result<T, Error>;

// 32 bytes from the system's random source.
Key new_key();

// Seals under a fresh random nonce; two seals of one plaintext differ.
Bytes seal(const Key& key, std::span<const uint8_t> plaintext, std::span<const uint8_t> ad);

// seal with the nonce given. Only for fixed vectors: a nonce must never seal twice under one key.
Bytes seal_with_nonce(const Key& key, const Nonce& nonce, std::span<const uint8_t> plaintext,
                      std::span<const uint8_t> ad);

// too_short below 24 bytes; cannot_open on any authentication failure (a remainder shorter than
// the tag included).
Opened<Bytes> open(const Key& key, std::span<const uint8_t> box, std::span<const uint8_t> ad);

// not_a_key unless bytes is exactly 32 bytes long.
Opened<Key> key_of(std::span<const uint8_t> bytes);

// Wraps key for the holder of the X25519 secret behind recipient, under a fresh ephemeral key.
// weak_key when recipient is a point of small order: anyone could derive the wrapping key.
Opened<Bytes> wrap_for(const Key& key, std::span<const uint8_t, 32> recipient);

// wrap_for with the ephemeral secret and nonce given. Only for fixed vectors.
Opened<Bytes> wrap_for_with(const Key& key, std::span<const uint8_t, 32> recipient,
                            std::span<const uint8_t, 32> ephemeral_secret, const Nonce& nonce);

// Opens a wrapped key with the own X25519 secret (clamped at use): too_short below 32 bytes,
// weak_key for an ephemeral key of small order, then the errors of open and key_of.
Opened<Key> unwrap_with(std::span<const uint8_t> wrapped, std::span<const uint8_t, 32> own_secret);

// The address book of account_id at version (the version the sealed book carries on the service).
Bytes seal_book(const Key& key, std::string_view account_id, uint64_t version,
                std::span<const uint8_t> book);
Opened<Bytes> open_book(const Key& key, std::string_view account_id, uint64_t version,
                        std::span<const uint8_t> box);

// A computer picture of account_id stored under slot.
Bytes seal_picture(const Key& key, std::string_view account_id, std::string_view slot,
                   std::span<const uint8_t> picture);
Opened<Bytes> open_picture(const Key& key, std::string_view account_id, std::string_view slot,
                           std::span<const uint8_t> box);

// 32 lower-case hex digits naming a computer on the service without revealing it; the picture
// and live slots of one computer are unrelated.
std::string picture_slot(const Key& key, std::string_view computer_id);
std::string live_slot(const Key& key, std::string_view computer_id);

// Lower-case hex, two digits per byte.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace account::crypto
