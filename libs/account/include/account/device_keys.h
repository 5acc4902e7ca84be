#pragma once
// The device's own keys: an Ed25519 key that signs a proof for every request to the account
// service, and an X25519 key to which other devices wrap the address-book key. Kept in the
// secret store as "device-keys": standard base64 of seed (32) || wrap secret (32).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/crypto.h"
#include "account/result.h"
#include "account/secrets.h"

namespace account {

inline constexpr std::string_view kDeviceKeysItem = "device-keys";
inline constexpr std::string_view kInvalidDeviceIdentity = "stored device identity is invalid";

// Read-only after it is made, so concurrent requests share it without locking. Secrets are
// wiped when it goes. Move-only.
class DeviceKeys {
  public:
    static constexpr size_t kStoredBytes = 64;

    // seed (32) || wrap secret (32, stored unclamped).
    explicit DeviceKeys(std::span<const uint8_t, kStoredBytes> secret);
    DeviceKeys(DeviceKeys&&) noexcept = default;
    DeviceKeys& operator=(DeviceKeys&&) noexcept = default;
    DeviceKeys(const DeviceKeys&) = delete;
    DeviceKeys& operator=(const DeviceKeys&) = delete;
    ~DeviceKeys();

    // Reads "device-keys"; makes and stores new keys when the item is absent. Errors: the store's
    // failure text as it is (read or write; new keys are then discarded), or
    // kInvalidDeviceIdentity when the item is not canonical base64 of 64 bytes (left untouched).
    static Result<DeviceKeys, std::string> load_or_create(Secrets& secrets);

    // Fresh keys from the system's random source; nothing is stored.
    static DeviceKeys ephemeral();

    // The signed proof of one request: method as sent ("GET", ...), the full URL, and the access
    // token when the request carries one. Uses the system clock and a fresh random jti.
    std::string proof(std::string_view method, std::string_view url,
                      std::optional<std::string_view> token) const;
    // proof with the issue time (whole seconds since 1970) and the 16-byte jti given.
    std::string proof_at(std::string_view method, std::string_view url,
                         std::optional<std::string_view> token, uint64_t iat_s,
                         std::span<const uint8_t, 16> jti) const;

    // The public signing key in unpadded base64url: 43 characters.
    std::string jwk_x() const;
    // The key thumbprint of the public signing key: 43 characters of base64url.
    std::string thumbprint() const;
    // The X25519 public key of the wrap secret.
    crypto::PublicKey wrap_public() const;
    // Opens a key that another device wrapped for this one.
    crypto::Opened<crypto::Key> unwrap(std::span<const uint8_t> wrapped) const;

  private:
    // The stored text of these keys: 88 characters.
    std::string stored_text() const;

    std::array<uint8_t, 32> seed_{};
    std::array<uint8_t, 32> sign_public_{};
    std::array<uint8_t, 64> sign_secret_{};  // libsodium's seed || public form
    std::array<uint8_t, 32> wrap_secret_{};
};

namespace device {

// The six-digit code of a device's wrap public key, "ddd ddd"; both devices of an approval show
// it to the user.
std::string device_code(std::span<const uint8_t> wrap_public);

}  // namespace device

}  // namespace account
