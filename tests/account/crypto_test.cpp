/*
 * Checks sealing, key wrapping and slot naming, first against fixed vectors and then with altered
 * or malformed input. The vectors come from one text file that is loaded once and shared by the
 * tests. Calls that take a nonce or an ephemeral secret give repeatable bytes and are compared
 * exactly, while the calls that draw their own randomness are checked by opening the result and by
 * comparing two results. Refusals are mostly checked by their exact error, because the order of
 * the checks inside the code decides which error appears.
 */
#include "account/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "account/labels.h"
#include "base/hkdf.h"
#include "engine/test_vectors.h"

namespace {

using namespace account::crypto;

// The static local loads the file on first use and keeps it until the program ends, so the
// returned reference stays valid in every test.
const testvec::Named& vectors() {
    static const testvec::Named v("account_crypto.txt");
    return v;
}

// The fixed-size span takes the length on trust, so b must hold at least 32 bytes.
Key key_from(const std::vector<uint8_t>& b) {
    return Key(std::span<const uint8_t, 32>(b.data(), 32));
}
Key fixed_key() {
    return key_from(vectors().bytes("key"));
}
// Copies as many bytes as the vector has, so the entry in the file must be exactly as long as a
// nonce, 24 bytes.
Nonce fixed_nonce() {
    Nonce n;
    const auto b = vectors().bytes("nonce");
    std::copy(b.begin(), b.end(), n.begin());
    return n;
}
// This is a view, not a copy. When the argument is a temporary vector, the span may be used only
// within that same full expression.
std::span<const uint8_t, 32> span32(const std::vector<uint8_t>& b) {
    return std::span<const uint8_t, 32>(b.data(), 32);
}
std::vector<uint8_t> text(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Seal, PublishedXChaChaPoly1305Example) {
    std::vector<uint8_t> key_bytes(32), nonce_bytes(24);
    // The published inputs are counting bytes: the key runs from 0x80 to 0x9f and the nonce from
    // 0x40 to 0x57.
    for (int i = 0; i < 32; ++i) key_bytes[i] = static_cast<uint8_t>(0x80 + i);
    Nonce nonce;
    for (int i = 0; i < 24; ++i) nonce[i] = static_cast<uint8_t>(0x40 + i);
    const auto ad = *base::from_hex("50515253c0c1c2c3c4c5c6c7");
    const auto plain = text(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, "
        "sunscreen would be it.");
    const auto box = seal_with_nonce(key_from(key_bytes), nonce, plain, ad);
    // A box starts with its 24-byte nonce. The published example lists only ciphertext and tag, so
    // the comparison starts after the nonce.
    EXPECT_EQ(base::to_hex(std::span(box).subspan(24)),
              "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3"
              "a82f4eda7e39"
              "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2"
              "383565d3fff9"
              "21f9664c97637da9768812f615c68b13b52ec0875924c1c7987947deafd8780acf49");
    auto opened = open(key_from(key_bytes), box, ad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value(), plain);
}

TEST(Seal, FixedVectorAndLayout) {
    const auto& v = vectors();
    const auto box =
        seal_with_nonce(fixed_key(), fixed_nonce(), v.bytes("seal_plain"), v.bytes("seal_ad"));
    EXPECT_EQ(base::to_hex(box), v.text("seal_box"));
    EXPECT_EQ(box.size(), v.bytes("seal_plain").size() + kSealOverhead);
    // Opens the box from the file, not the one just made, so a matching mistake in sealing and
    // opening can't hide.
    auto opened = open(fixed_key(), v.bytes("seal_box"), v.bytes("seal_ad"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value(), v.bytes("seal_plain"));
}

TEST(Seal, RefusesShortTamperedAndForeignBoxes) {
    const Key key = new_key();
    const auto ad = text("ad");
    const auto box = seal(key, text("secret"), ad);
    struct Case {
        const char* name;
        std::vector<uint8_t> box;
        std::vector<uint8_t> ad;
        Error want;
    };
    // The nonce length separates the two errors. 23 bytes can't hold a nonce and are too short. 24
    // bytes hold a nonce and no tag, and 39 bytes hold 15 of the 16 tag bytes; both get as far as
    // opening and fail there.
    std::vector<Case> cases = {
        {"23 bytes", std::vector<uint8_t>(23), ad, Error::too_short},
        {"24 bytes", std::vector<uint8_t>(24), ad, Error::cannot_open},
        {"39 bytes", std::vector<uint8_t>(39), ad, Error::cannot_open},
        {"other associated data", box, text("ae"), Error::cannot_open},
        {"empty associated data", box, {}, Error::cannot_open},
    };
    // The box is 46 bytes: 24 of nonce, 6 of ciphertext and 16 of tag. Steps of 7 hit bytes 0, 7,
    // 14 and 21 in the nonce, 28 in the ciphertext, and 35 and 42 in the tag, so each part is
    // damaged at least once.
    for (size_t i = 0; i < box.size(); i += 7) {
        auto flipped = box;
        flipped[i] ^= 0x01;
        cases.push_back({"one bit flipped", flipped, ad, Error::cannot_open});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = open(key, c.box, c.ad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    EXPECT_FALSE(open(new_key(), box, ad));
    EXPECT_EQ(error_text(Error::too_short), "too short");
    EXPECT_EQ(error_text(Error::cannot_open), "cannot open");
}

TEST(Seal, FreshNonceEveryTime) {
    const Key key = new_key();
    // Key, text and associated data are equal, so only a new nonce can make the boxes differ.
    // Repeating a nonce under one key would expose how the two plaintexts relate.
    EXPECT_NE(seal(key, text("same"), {}), seal(key, text("same"), {}));
    EXPECT_FALSE(new_key() == new_key());
}

TEST(Wrap, PublishedX25519Exchange) {
    const auto& v = vectors();
    std::array<uint8_t, 32> shared, pub;
    // Calls libsodium directly, without the code under test, to show that the file's ephemeral
    // secret and recipient key give the published shared secret.
    ASSERT_EQ(crypto_scalarmult(shared.data(), v.bytes("wrap_ephemeral_secret").data(),
                                v.bytes("wrap_recipient_public").data()),
              0);
    EXPECT_EQ(base::to_hex(shared),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Confirms that the recipient's secret and public key in the file are a pair, which the wrap
    // tests below depend on.
    crypto_scalarmult_base(pub.data(), v.bytes("wrap_recipient_secret").data());
    EXPECT_EQ(base::to_hex(pub), v.text("wrap_recipient_public"));
}

TEST(Wrap, FixedVectorBothWays) {
    const auto& v = vectors();
    // Both random inputs are fixed here, the ephemeral secret and the nonce; otherwise the wrapped
    // bytes would change on each run.
    auto wrapped = wrap_for_with(fixed_key(), span32(v.bytes("wrap_recipient_public")),
                                 span32(v.bytes("wrap_ephemeral_secret")), fixed_nonce());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(base::to_hex(wrapped.value()), v.text("wrapped"));
    EXPECT_EQ(wrapped.value().size(), kWrappedBytes);

    // The recipient's secret is enough to unwrap, because the ephemeral public key travels in the
    // first 32 bytes of the wrapped value.
    auto key = unwrap_with(v.bytes("wrapped"), span32(v.bytes("wrap_recipient_secret")));
    ASSERT_TRUE(key);
    EXPECT_TRUE(key.value() == fixed_key());
}

TEST(Wrap, FreshWrapsOpenOnlyForTheRecipient) {
    std::array<uint8_t, 32> secret, pub, other;
    randombytes_buf(secret.data(), 32);
    randombytes_buf(other.data(), 32);
    crypto_scalarmult_base(pub.data(), secret.data());
    const Key key = new_key();
    auto a = wrap_for(key, pub), b = wrap_for(key, pub);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.value(), b.value());
    auto back = unwrap_with(a.value(), secret);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.value() == key);
    // A wrong secret still derives a wrapping key, just a different one, so the mistake shows up
    // only when the box's tag fails.
    auto wrong = unwrap_with(a.value(), other);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), Error::cannot_open);
}

TEST(Wrap, RefusesMalformedWrappedKeys) {
    const auto& v = vectors();
    const auto secret = v.bytes("wrap_recipient_secret");
    const auto good = v.bytes("wrapped");
    // A correctly wrapped value of the wrong length, made with the same ephemeral key.
    auto wrong_length = [&](size_t n) {
        const auto eph = v.bytes("wrap_ephemeral_secret");
        const auto r = v.bytes("wrap_recipient_public");
        std::array<uint8_t, 32> shared;
        EXPECT_EQ(crypto_scalarmult(shared.data(), eph.data(), r.data()), 0);
        // The 80 bytes are a 16-byte label, the ephemeral public key at 16 and the recipient's
        // public key at 48. This must match the layout used by unwrapping, or the box would fail
        // to open before its inner length is ever checked.
        std::array<uint8_t, 80> info;
        std::memcpy(info.data(), account::labels::kWrap.data(), 16);
        crypto_scalarmult_base(info.data() + 16, eph.data());
        std::memcpy(info.data() + 48, r.data(), 32);
        Key k;
        // The raw X25519 result is not used as the key. It goes through HKDF together with info,
        // which ties the wrapping key to both public keys.
        EXPECT_TRUE(base::hkdf_sha256(k.mutable_bytes(), {}, shared, info));
        auto out =
            seal(k, std::vector<uint8_t>(n, 7), account::labels::bytes(account::labels::kWrap));
        // Puts the ephemeral public key, bytes 16 to 47 of info, in front of the box, where
        // unwrapping looks for it.
        out.insert(out.begin(), info.begin() + 16, info.begin() + 48);
        return out;
    };
    // An all-zero point gives an all-zero shared secret whatever the recipient's secret is. The
    // box behind it is left intact, so weak_key shows that the point is refused before any attempt
    // to open.
    auto small_order = good;
    std::fill(small_order.begin(), small_order.begin() + 32, 0);
    auto tampered = good;
    tampered.back() ^= 0x80;
    struct Case {
        const char* name;
        std::vector<uint8_t> wrapped;
        Error want;
    };
    // 31 bytes can't hold the ephemeral key. 32 bytes hold it but leave an empty box, which is too
    // short for a nonce. The last two rows open correctly and fail only because the content isn't
    // 32 bytes long.
    const Case cases[] = {
        {"31 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 31), Error::too_short},
        {"ephemeral key of small order", small_order, Error::weak_key},
        {"no box", std::vector<uint8_t>(good.begin(), good.begin() + 32), Error::too_short},
        {"tampered tag", tampered, Error::cannot_open},
        {"31-byte key inside", wrong_length(31), Error::not_a_key},
        {"33-byte key inside", wrong_length(33), Error::not_a_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = unwrap_with(c.wrapped, span32(secret));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
}

// Wrapping for a small-order point would derive the wrapping key from public values only.
TEST(Wrap, RefusesRecipientOfSmallOrder) {
    const std::array<uint8_t, 32> zero{};
    // X25519 reads points as little-endian numbers, so these arrays are the points 0 and 1, both
    // of small order.
    std::array<uint8_t, 32> one{};
    one[0] = 1;
    for (const auto& r : {zero, one}) {
        auto w = wrap_for(new_key(), r);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), Error::weak_key);
    }
}

TEST(KeyOf, ExactlyThirtyTwoBytes) {
    // The length must match exactly: a longer input is refused, not cut down to 32 bytes.
    EXPECT_TRUE(key_of(std::vector<uint8_t>(32, 1)));
    EXPECT_EQ(key_of(std::vector<uint8_t>(31, 1)).error(), Error::not_a_key);
    EXPECT_EQ(key_of(std::vector<uint8_t>(33, 1)).error(), Error::not_a_key);
}

TEST(BookSeal, FixedVectorAndBinding) {
    const auto& v = vectors();
    const std::string account = v.text("book_account");
    const uint64_t version = std::stoull(v.text("book_version"));
    auto opened = open_book(fixed_key(), account, version, v.bytes("book_box"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value(), v.bytes("book_plain"));

    const auto box = seal_book(fixed_key(), account, version, v.bytes("book_plain"));
    EXPECT_TRUE(open_book(fixed_key(), account, version, box));
    // Account and version are bound into the seal. The box is intact in these three checks, and
    // changing just one of version, account or key is enough to stop it opening.
    EXPECT_EQ(open_book(fixed_key(), account, version + 1, box).error(), Error::cannot_open);
    EXPECT_EQ(open_book(fixed_key(), "acct-2", version, box).error(), Error::cannot_open);
    EXPECT_EQ(open_book(new_key(), account, version, box).error(), Error::cannot_open);
}

TEST(PictureSeal, FixedVectorAndBinding) {
    const auto& v = vectors();
    const std::string account = v.text("book_account");
    const std::string slot = v.text("picture_slot");
    auto opened = open_picture(fixed_key(), account, slot, v.bytes("picture_box"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value(), v.bytes("picture_plain"));

    const auto box = seal_picture(fixed_key(), account, slot, v.bytes("picture_plain"));
    EXPECT_TRUE(open_picture(fixed_key(), account, slot, box));
    // The other slot is derived with the same key from a different computer name, so only the slot
    // differs and a picture can't be moved between computers.
    EXPECT_FALSE(open_picture(fixed_key(), account, picture_slot(fixed_key(), "computer-8"), box));
    EXPECT_FALSE(open_picture(fixed_key(), "acct-2", slot, box));
    // The book and picture seals never open each other's boxes.
    EXPECT_FALSE(open_book(fixed_key(), account, 0, box));
}

TEST(Slots, FixedVectorsAndIndependence) {
    const auto& v = vectors();
    EXPECT_EQ(picture_slot(fixed_key(), v.text("computer")), v.text("picture_slot"));
    EXPECT_EQ(live_slot(fixed_key(), v.text("computer")), v.text("live_slot"));
    // One key and one name must still give different slots for pictures and live use.
    EXPECT_NE(picture_slot(fixed_key(), "a"), live_slot(fixed_key(), "a"));
    // The slot depends on the key as well as the name, so the name alone doesn't determine it.
    EXPECT_NE(picture_slot(fixed_key(), "a"), picture_slot(new_key(), "a"));
    // An empty name is accepted and still gives a slot of full length.
    EXPECT_EQ(live_slot(new_key(), "").size(), 32u);
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(hex({}), "");
    // The zero byte checks that leading zeros are kept: it must give 00, not 0 or nothing.
    const std::vector<uint8_t> b = {0x00, 0xab};
    EXPECT_EQ(hex(b), "00ab");
}

}  // namespace
