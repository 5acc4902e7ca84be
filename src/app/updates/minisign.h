#pragma once
// Minisign signatures checked with libsodium: the public key and the signature as the release
// signer's tool writes them, both forms (the whole file signed, "Ed", or its BLAKE2b-512 hash,
// "ED"), and the trusted comment that the global signature covers.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace updates::minisign {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// A public key file's text (an "untrusted comment:" line, then the key line); nothing when
// malformed.
std::optional<PublicKey> read_public_key(std::string_view file_text);
// A signature file's text: four lines (untrusted comment, signature, trusted comment, global
// signature); nothing when malformed.
std::optional<Signature> read_signature(std::string_view file_text);

// Checks, in this order and stopping at the first failure: the key id, the signature over
// `data`, the global signature over the signature and the trusted comment. Only then may the
// trusted comment be believed. An error text, or nothing when all hold.
std::optional<std::string> verify(const PublicKey& key, const Signature& sig,
                                  std::span<const uint8_t> data);

// The value of the tab-separated field `name` ("version") in a trusted comment.
std::optional<std::string> comment_field(std::string_view trusted_comment, std::string_view name);

}  // namespace updates::minisign
