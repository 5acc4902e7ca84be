/*
 * Seals and opens byte strings with XChaCha20-Poly1305, wraps one key for a recipient's X25519
 * public key, and derives slot names by hashing. Book and picture boxes go through the same seal
 * and open pair and differ only in the associated data, which must be rebuilt identically to open
 * them. Wrapping makes a one-time key pair, derives a key from the shared secret and seals with
 * it; unwrapping repeats the derivation from the other side. Raw shared secrets are wiped as soon
 * as the derived key exists.
 */
#include "account/crypto.h"

#include <sodium.h>

#include "account/labels.h"
#include "base/hex.h"
#include "base/hkdf.h"
#include "digest.h"

namespace account::crypto {
namespace {

using detail::text_bytes;

void append(Bytes& out, std::span<const uint8_t> part) {
    out.insert(out.end(), part.begin(), part.end());
}

// Label, account id, then the version as eight bytes, highest first: version 258 ends in 01 02
// after six zero bytes. Changing this layout would make existing books impossible to open.
Bytes book_ad(std::string_view account_id, uint64_t version) {
    Bytes ad;
    append(ad, labels::bytes(labels::kAddressBook));
    append(ad, text_bytes(account_id));
    for (int shift = 56; shift >= 0; shift -= 8)
        ad.push_back(static_cast<uint8_t>(version >> shift));
    return ad;
}

// With the slot included, a picture sealed for one slot of an account does not open under another
// slot of the same account.
Bytes picture_ad(std::string_view account_id, std::string_view slot) {
    Bytes ad;
    append(ad, labels::bytes(labels::kPicture));
    append(ad, text_bytes(account_id));
    append(ad, text_bytes(slot));
    return ad;
}

// HKDF-SHA-256, no salt, info = wrap label || E || R.
Key wrap_key(std::span<const uint8_t, 32> shared, std::span<const uint8_t, 32> ephemeral_public,
             std::span<const uint8_t, 32> recipient) {
    // Both public keys go into the derivation, so the two sides must supply the same pair in the
    // same order to reach the same key.
    Bytes info;
    append(info, labels::bytes(labels::kWrap));
    append(info, ephemeral_public);
    append(info, recipient);
    Key k;
    (void)base::hkdf_sha256(k.mutable_bytes(), {}, shared, info);  // 32 bytes always fit
    return k;
}

// Hashes label, key and computer id, and keeps the first 16 bytes as 32 hex digits. The result is
// stable for one key and computer, and the label keeps picture and live slots apart.
std::string slot(std::string_view label, const Key& key, std::string_view computer_id) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, labels::bytes(label).data(), label.size());
    crypto_hash_sha256_update(&st, key.bytes().data(), kKeyBytes);
    crypto_hash_sha256_update(&st, text_bytes(computer_id).data(), computer_id.size());
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256_final(&st, digest.data());
    return base::to_hex(std::span(digest).first(16));
}

}  // namespace

Key::Key(std::span<const uint8_t, kKeyBytes> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

Key::~Key() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

// sodium_memcmp takes the same time wherever the first difference lies, unlike an ordinary
// comparison.
bool Key::operator==(const Key& other) const {
    return sodium_memcmp(bytes_.data(), other.bytes_.data(), kKeyBytes) == 0;
}

std::string_view error_text(Error error) {
    switch (error) {
        case Error::too_short:
            return "too short";
        case Error::cannot_open:
            return "cannot open";
        case Error::weak_key:
            return "weak key";
        case Error::not_a_key:
            return "not a key";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new one is left out.
    return "cannot open";
}

Key new_key() {
    Key k;
    randombytes_buf(k.mutable_bytes().data(), kKeyBytes);
    return k;
}

// The box is nonce, ciphertext, tag: 100 bytes of plaintext give 24 + 100 + 16 = 140. The caller
// must not use a nonce twice with one key, which would expose relations between the plaintexts.
Bytes seal_with_nonce(const Key& key, const Nonce& nonce, std::span<const uint8_t> plaintext,
                      std::span<const uint8_t> ad) {
    Bytes box(kNonceBytes + plaintext.size() + kTagBytes);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    unsigned long long written = 0;
    // The cipher keeps no copy of the key: libsodium wipes its subkey before returning.
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + kNonceBytes, &written, plaintext.data(),
                                               plaintext.size(), ad.data(), ad.size(), nullptr,
                                               nonce.data(), key.bytes().data());
    return box;
}

// A random 24-byte nonce is long enough that no counter has to be kept per key.
Bytes seal(const Key& key, std::span<const uint8_t> plaintext, std::span<const uint8_t> ad) {
    Nonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    return seal_with_nonce(key, nonce, plaintext, ad);
}

// Splits off the nonce, then checks the tag over ciphertext and associated data. Under 24 bytes is
// too_short, 24 to 39 is cannot_open, and 40 can open to an empty plaintext.
Opened<Bytes> open(const Key& key, std::span<const uint8_t> box, std::span<const uint8_t> ad) {
    if (box.size() < kNonceBytes) return Error::too_short;
    const auto sealed = box.subspan(kNonceBytes);
    // Also keeps the subtraction below from wrapping round to a huge size.
    if (sealed.size() < kTagBytes) return Error::cannot_open;
    Bytes plain(sealed.size() - kTagBytes);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, sealed.data(),
                                                   sealed.size(), ad.data(), ad.size(), box.data(),
                                                   key.bytes().data()) != 0) {
        return Error::cannot_open;
    }
    return plain;
}

// The length check must come first, because first<kKeyBytes>() requires that many bytes to be
// there.
Opened<Key> key_of(std::span<const uint8_t> bytes) {
    if (bytes.size() != kKeyBytes) return Error::not_a_key;
    return Key(bytes.first<kKeyBytes>());
}

// Output is the ephemeral public key followed by the sealed key: 32 + 24 + 32 + 16 = 104 bytes.
// The secret and nonce are parameters, so equal inputs give equal output; wrap_for supplies fresh
// random ones.
Opened<Bytes> wrap_for_with(const Key& key, std::span<const uint8_t, 32> recipient,
                            std::span<const uint8_t, 32> ephemeral_secret, const Nonce& nonce) {
    PublicKey ephemeral_public;
    crypto_scalarmult_base(ephemeral_public.data(), ephemeral_secret.data());
    std::array<uint8_t, 32> shared;
    // Fails on an all-zero result, i.e. a recipient of small order.
    const bool weak =
        crypto_scalarmult(shared.data(), ephemeral_secret.data(), recipient.data()) != 0;
    if (weak) {
        sodium_memzero(shared.data(), shared.size());
        return Error::weak_key;
    }
    const Key k = wrap_key(shared, ephemeral_public, recipient);
    sodium_memzero(shared.data(), shared.size());
    Bytes out(ephemeral_public.begin(), ephemeral_public.end());
    append(out, seal_with_nonce(k, nonce, key.bytes(), labels::bytes(labels::kWrap)));
    return out;
}

Opened<Bytes> wrap_for(const Key& key, std::span<const uint8_t, 32> recipient) {
    std::array<uint8_t, 32> ephemeral;
    randombytes_buf(ephemeral.data(), ephemeral.size());
    Nonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    auto out = wrap_for_with(key, recipient, ephemeral, nonce);
    // The result is held in a variable so that the secret is wiped on the weak-key path too.
    sodium_memzero(ephemeral.data(), ephemeral.size());
    return out;
}

// Reverses wrap_for_with: the first 32 bytes are the sender's ephemeral public key and the rest is
// the box.
Opened<Key> unwrap_with(std::span<const uint8_t> wrapped, std::span<const uint8_t, 32> own_secret) {
    if (wrapped.size() < 32) return Error::too_short;
    const auto ephemeral_public = wrapped.first<32>();
    std::array<uint8_t, 32> shared;
    if (crypto_scalarmult(shared.data(), own_secret.data(), ephemeral_public.data()) != 0) {
        sodium_memzero(shared.data(), shared.size());
        return Error::weak_key;
    }
    PublicKey own_public;
    // The recipient's public key is part of the derivation, so it is recomputed here from the
    // secret.
    crypto_scalarmult_base(own_public.data(), own_secret.data());
    const Key k = wrap_key(shared, ephemeral_public, own_public);
    sodium_memzero(shared.data(), shared.size());
    auto plain = open(k, wrapped.subspan(32), labels::bytes(labels::kWrap));
    if (!plain) return plain.error();
    auto key = key_of(plain.value());
    // The Key has its own copy by now; this clears the plaintext buffer whether or not key_of
    // accepted its length.
    sodium_memzero(plain.value().data(), plain.value().size());
    return key;
}

Bytes seal_book(const Key& key, std::string_view account_id, uint64_t version,
                std::span<const uint8_t> book) {
    return seal(key, book, book_ad(account_id, version));
}

// The version must be the one used for sealing: a box sealed as version 4 and opened as 5 gives
// cannot_open.
Opened<Bytes> open_book(const Key& key, std::string_view account_id, uint64_t version,
                        std::span<const uint8_t> box) {
    return open(key, box, book_ad(account_id, version));
}

Bytes seal_picture(const Key& key, std::string_view account_id, std::string_view slot,
                   std::span<const uint8_t> picture) {
    return seal(key, picture, picture_ad(account_id, slot));
}

Opened<Bytes> open_picture(const Key& key, std::string_view account_id, std::string_view slot,
                           std::span<const uint8_t> box) {
    return open(key, box, picture_ad(account_id, slot));
}

std::string picture_slot(const Key& key, std::string_view computer_id) {
    return slot(labels::kPictureSlot, key, computer_id);
}

std::string live_slot(const Key& key, std::string_view computer_id) {
    return slot(labels::kLiveSlot, key, computer_id);
}

std::string hex(std::span<const uint8_t> bytes) {
    return base::to_hex(bytes);
}

}  // namespace account::crypto
