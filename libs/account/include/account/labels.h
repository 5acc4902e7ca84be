#pragma once
// The fixed labels of the account client's cryptography. Devices exchange what is sealed,
// wrapped and proved under them, so every installation must use exactly these bytes: changing
// one makes this program unable to read what other devices made. Each serves one purpose only.
#include <cstdint>
#include <span>
#include <string_view>

namespace account::labels {

// HKDF info prefix and the whole associated data of a key wrapped for a device.
inline constexpr std::string_view kWrap = "halvane-wrap-key";
// First part of the associated data of the sealed address book.
inline constexpr std::string_view kAddressBook = "halvane-address-book-v1";
// First part of the associated data of a sealed computer picture.
inline constexpr std::string_view kPicture = "halvane-picture";
// First input to the hash that names a computer's picture slot.
inline constexpr std::string_view kPictureSlot = "halvane-picture-slot";
// First input to the hash that names a computer's live-session slot.
inline constexpr std::string_view kLiveSlot = "halvane-live-slot";
// HKDF info of the key that seals the address-book key under a recovery key.
inline constexpr std::string_view kRecoveryWrap = "halvane-recovery-wrap-key";
// Associated data of the address-book key sealed under a recovery key.
inline constexpr std::string_view kRecovery = "halvane-recovery-box";
// HKDF info of a recovery key's check value.
inline constexpr std::string_view kRecoveryCheck = "halvane-recovery-check-tag";
// Hash prefix of the six-digit code of a device's wrap key.
inline constexpr std::string_view kDeviceCode = "halvane-device-code-v01";
// Opening item of the transcript that a QR sign-in's address-book proof authenticates.
inline constexpr std::string_view kQrReceipt = "halvane-qr-sign-in-book-receipt";
// First input to the fingerprint of an address-book key that a device has come to trust.
inline constexpr std::string_view kBookContinuity = "halvane-book-key-continuity";
// First part of the context (item name and associated data) of a pending recovery key.
inline constexpr std::string_view kRecoveryHandoffContext = "halvane-pending-recovery-scope";
// HKDF info of the key that seals a pending recovery key under the address-book key.
inline constexpr std::string_view kRecoveryHandoff = "halvane-pending-recovery";
// First piece of the proof a remote-help receiver's temporary identity signs at creation.
inline constexpr std::string_view kAssistanceReceiver = "halvane-assistance-receiver";
// First piece of the service's signed admission of a remote helper.
inline constexpr std::string_view kAssistanceAdmission = "halvane-assistance-admission";
// First piece of the message a remote helper's viewer identity signs when it claims a code.
inline constexpr std::string_view kAssistanceHelper = "halvane-assistance-helper";

static_assert(kWrap.size() == 16);
static_assert(kAddressBook.size() == 23);
static_assert(kPicture.size() == 15);
static_assert(kPictureSlot.size() == 20);
static_assert(kLiveSlot.size() == 17);
static_assert(kRecoveryWrap.size() == 25);
static_assert(kRecovery.size() == 20);
static_assert(kRecoveryCheck.size() == 26);
static_assert(kDeviceCode.size() == 23);
static_assert(kQrReceipt.size() == 31);
static_assert(kBookContinuity.size() == 27);
static_assert(kRecoveryHandoffContext.size() == 30);
static_assert(kRecoveryHandoff.size() == 24);
static_assert(kAssistanceReceiver.size() == 27);
static_assert(kAssistanceAdmission.size() == 28);
static_assert(kAssistanceHelper.size() == 25);

inline std::span<const uint8_t> bytes(std::string_view label) {
    return {reinterpret_cast<const uint8_t*>(label.data()), label.size()};
}

}  // namespace account::labels
