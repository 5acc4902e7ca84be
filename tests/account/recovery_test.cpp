/*
 * Checks the recovery key in its written form and as the key that wraps a 32-byte book key. Fixed
 * vectors pin the text, the check value and the opening of a stored wrap, so a change of format
 * shows up here. Freshly generated keys then cover the round trips through text and parse and
 * through wrap and unwrap.
 */
#include "account/recovery.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "engine/test_vectors.h"

namespace {

using account::crypto::Error;
using account::crypto::Key;
using account::crypto::Recovery;

const testvec::Named& vectors() {
    static const testvec::Named v("account_crypto.txt");
    return v;
}

// The fixed-size span does not check the length of b, so the "recovery" entry must hold at least
// 16 bytes.
Recovery fixed() {
    const auto b = vectors().bytes("recovery");
    return Recovery(std::span<const uint8_t, 16>(b.data(), 16));
}

Key fixed_key() {
    const auto b = vectors().bytes("key");
    return Key(std::span<const uint8_t, 32>(b.data(), 32));
}

TEST(Recovery, FixedVectors) {
    EXPECT_EQ(fixed().text(), vectors().text("recovery_text"));
    EXPECT_EQ(base::to_hex(fixed().check()), vectors().text("recovery_check"));
    // The stored wrap is tested by opening it, not by wrapping again and comparing bytes.
    auto key = fixed().unwrap(vectors().bytes("recovery_wrapped"));
    ASSERT_TRUE(key);
    EXPECT_TRUE(key.value() == fixed_key());
}

TEST(Recovery, TextShapeAndRoundTrip) {
    for (int i = 0; i < 200; ++i) {
        const Recovery r = Recovery::generate();
        const std::string t = r.text();
        // 16 bytes are 128 bits, which take 26 characters at 5 bits each; six dashes make 32. The
        // groups are six of four characters and a last one of two.
        ASSERT_EQ(t.size(), 32u);
        for (size_t p : {4u, 9u, 14u, 19u, 24u, 29u}) EXPECT_EQ(t[p], '-') << t;
        EXPECT_EQ(std::count(t.begin(), t.end(), '-'), 6);
        auto back = Recovery::parse(t);
        ASSERT_TRUE(back.has_value()) << t;
        EXPECT_TRUE(std::equal(back->bytes().begin(), back->bytes().end(), r.bytes().begin()));
    }
}

TEST(Recovery, ParseForgivesLayoutButNotDigitsOrLength) {
    const std::string t = vectors().text("recovery_text");  // UCQ2-FI5E-UWTK-PKFJ-VKV2-ZLNO-V4
    std::string lower = t;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spaced = t, bare;
    for (char& c : spaced)
        if (c == '-') c = ' ';
    for (char c : t)
        if (c != '-') bare.push_back(c);
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Length is judged by whole bytes: 25 characters give 125 bits, too few for 16 bytes; 26 and
    // 27 give 130 and 135, enough for 16; 28 give 140, which is 17 bytes. The digits 0, 1, 8 and 9
    // are outside the base32 alphabet and are refused, not skipped: "1" + bare would otherwise
    // pass.
    const Case cases[] = {
        {"as written", t, true},
        {"lower case", lower, true},
        {"spaces", spaced, true},
        {"no separators", bare, true},
        {"line breaks and non-ASCII", "UCQ2-FI5E\nUWTK-PKFJ\r\nVKV2 — ZLNO·V4", true},
        {"27 significant characters", bare + "A", true},
        {"25 significant characters", bare.substr(0, 25), false},
        {"28 significant characters", bare + "AA", false},
        {"a zero", bare.substr(0, 25) + "0", false},
        {"a one", "1" + bare, false},
        {"an eight", bare + "8", false},
        {"a nine in the separators", t + " 9", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Recovery::parse(c.text);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            // Whatever the layout, the parsed key is written back in the one canonical form; a
            // 27th character leaves no trace.
            EXPECT_EQ(r->text(), t);
        }
    }
}

TEST(Recovery, WrapOpensOnlyUnderTheSameRecoveryKey) {
    const Key key = account::crypto::new_key();
    const Recovery r = Recovery::generate();
    const auto wrapped = r.wrap(key);
    // The 32-byte key plus 40 bytes that the wrap adds.
    EXPECT_EQ(wrapped.size(), 72u);
    auto back = r.unwrap(wrapped);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.value() == key);
    EXPECT_EQ(Recovery::generate().unwrap(wrapped).error(), Error::cannot_open);
    EXPECT_EQ(r.unwrap(std::vector<uint8_t>(23)).error(), Error::too_short);
    // A recovery-wrapped key is not a device-wrapped key: the labels keep them apart.
    EXPECT_FALSE(account::crypto::open(key, wrapped, {}));
    EXPECT_NE(base::to_hex(r.check()), base::to_hex(Recovery::generate().check()));
}

}  // namespace
