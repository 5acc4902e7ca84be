#pragma once
// Shared vocabulary of the password exchange (OPAQUE-3DH over ristretto255 with SHA-512):
// message sizes, buffers that wipe themselves, results with a description, and the suite that
// carries the choices a deployment or a published test fixes.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace opaque {

inline constexpr size_t kElementBytes = 32;  // group elements and public keys
inline constexpr size_t kScalarBytes = 32;
inline constexpr size_t kNonceBytes = 32;
inline constexpr size_t kSeedBytes = 32;
inline constexpr size_t kHashBytes = 64;  // hash, MAC, KDF and key lengths
inline constexpr size_t kEnvelopeBytes = kNonceBytes + kHashBytes;
inline constexpr size_t kMaskedBytes = kElementBytes + kEnvelopeBytes;
inline constexpr size_t kOprfSeedBytes = 64;

inline constexpr size_t kRegistrationRequestBytes = kElementBytes;
inline constexpr size_t kRegistrationResponseBytes = 2 * kElementBytes;
inline constexpr size_t kRecordBytes = kElementBytes + kHashBytes + kEnvelopeBytes;
inline constexpr size_t kKe1Bytes = kElementBytes + kNonceBytes + kElementBytes;
inline constexpr size_t kCredentialResponseBytes = kElementBytes + kNonceBytes + kMaskedBytes;
inline constexpr size_t kKe2Bytes =
    kCredentialResponseBytes + kNonceBytes + kElementBytes + kHashBytes;
inline constexpr size_t kKe3Bytes = kHashBytes;

static_assert(kRecordBytes == 192 && kKe1Bytes == 96 && kKe2Bytes == 320);

// Fixed-size bytes that are wiped when dropped or moved from. Move-only.
template <size_t N>
class Secret {
  public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& o) noexcept : bytes_(o.bytes_) { o.wipe(); }
    Secret& operator=(Secret&& o) noexcept {
        if (this != &o) {
            bytes_ = o.bytes_;
            o.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    static constexpr size_t size() { return N; }
    std::span<uint8_t, N> span() { return bytes_; }
    std::span<const uint8_t, N> span() const { return bytes_; }
    void wipe() { sodium_memzero(bytes_.data(), N); }

  private:
    std::array<uint8_t, N> bytes_{};
};

// A value, or the description of why there is none.
template <typename T>
struct Outcome {
    static Outcome fail(std::string why) { return Outcome{std::nullopt, std::move(why)}; }
    explicit operator bool() const { return value.has_value(); }
    T& operator*() { return *value; }
    T* operator->() { return &*value; }

    std::optional<T> value;
    std::string error;
};

// Fills the span with uniformly random bytes; false when the source fails.
using Random = std::function<bool(std::span<uint8_t>)>;
// The key-stretching function: the 64-byte OPRF output in, 64 bytes out; false on failure.
using Stretch =
    std::function<bool(std::span<const uint8_t, kHashBytes>, std::span<uint8_t, kHashBytes>)>;

// The login context this program and its account service share. Registration has no context.
inline constexpr std::string_view kLoginContext = "Halvane password v1.0";
static_assert(kLoginContext.size() == 21);

// Every choice the exchange leaves open. An absent identity defaults to the party's public key.
// Contexts and identities are at most 65535 bytes.
struct Suite {
    std::vector<uint8_t> context;
    std::optional<std::vector<uint8_t>> client_identity;
    std::optional<std::vector<uint8_t>> server_identity;
    Stretch stretch;
    Random random;
};

// The production suite: the login context above, no identities, Argon2id stretching
// (opaque_ksf.h) and the operating system's random source.
const Suite& production_suite();

}  // namespace opaque
