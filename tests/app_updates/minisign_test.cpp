// Signatures made by the minisign program, checked here: both forms pass, every alteration fails.
#include "app/updates/minisign.h"

#include <gtest/gtest.h>

#include "signer.h"

namespace {

using namespace updates::minisign;

// Makes keys and signatures with the minisign program through Signer, reads them with
// read_public_key and read_signature, and checks them with verify, which returns nothing on
// success and a value on refusal. One test alters a single input at a time; the other feeds
// damaged texts to the readers. The span made here borrows the string's bytes, so the string must
// outlive it.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, BothFormsPassAndAlterationsFail) {
    updates_test::Signer signer, other;
    ASSERT_TRUE(signer.ok() && other.ok()) << "the minisign program is needed";
    const std::string data = "an archive's bytes\n";
    const std::string comment = "timestamp:1\tfile:a.tar.gz\tversion:2.0.0";
    // The base64 covers the file's whole text, both lines: 152 characters are 38 groups of 4, so
    // 112 to 114 bytes.
    EXPECT_EQ(updates_test::b64(signer.public_key()).size(), 152u);
    const auto key = read_public_key(signer.public_key());
    const auto other_key = read_public_key(other.public_key());
    ASSERT_TRUE(key && other_key);

    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const auto sig = read_signature(signer.sign(data, comment, legacy));
        ASSERT_TRUE(sig);
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(verify(*key, *sig, bytes(data)), std::nullopt);
        EXPECT_EQ(comment_field(sig->trusted_comment, "version"), "2.0.0");

        std::string flipped = data;
        // Flips one bit, turning the fourth byte 'a' into '`'; the length stays the same.
        flipped[3] ^= 1;
        EXPECT_TRUE(verify(*key, *sig, bytes(flipped)));
        EXPECT_TRUE(verify(*other_key, *sig, bytes(data)));
        auto edited = *sig;
        // The trusted comment is signed too, so a changed version fails although the data still
        // matches.
        edited.trusted_comment = "timestamp:1\tfile:a.tar.gz\tversion:9.0.0";
        EXPECT_TRUE(verify(*key, edited, bytes(data)));
        // The same key id with another key's bytes.
        auto forged_key = *other_key;
        // With the ids equal, an id comparison cannot refuse this; the signature check itself
        // must.
        forged_key.key_id = key->key_id;
        EXPECT_TRUE(verify(forged_key, *sig, bytes(data)));
    }
    // minisign's own trusted comment carries no version.
    const auto plain = read_signature(signer.sign(data, ""));
    ASSERT_TRUE(plain);
    EXPECT_EQ(verify(*key, *plain, bytes(data)), std::nullopt);
    EXPECT_EQ(comment_field(plain->trusted_comment, "version"), std::nullopt);
}

TEST(Minisign, MalformedTextsAreRefused) {
    updates_test::Signer signer;
    ASSERT_TRUE(signer.ok());
    const std::string pub = signer.public_key(), sig = signer.sign("x", "version:1.0.0");
    const auto lines = [](const std::string& t) {
        std::vector<std::string> out;
        std::stringstream s(t);
        for (std::string l; std::getline(s, l);) out.push_back(l);
        return out;
    };
    // Index 0 is the untrusted comment and 1 the key or signature; in `s`, 2 is the trusted
    // comment and 3 the signature covering it.
    const auto p = lines(pub), s = lines(sig);
    for (const std::string& bad : {p[1], "untrusted comment: x\n" + p[1].substr(1), p[0] + "\n" + p[1] + "\nextra",
                                   std::string("untrusted comment: x\n")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_public_key(bad));
    }
    EXPECT_TRUE(read_public_key(p[0] + "\r\n" + p[1] + "\r\n"));
    // In turn: the fourth line missing, a wrong prefix on the third, and the two signature lines
    // swapped.
    for (const std::string& bad : {s[0] + "\n" + s[1] + "\n" + s[2], s[0] + "\n" + s[1] + "\ncomment: x\n" + s[3],
                                   s[0] + "\n" + s[3] + "\n" + s[2] + "\n" + s[1]}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_signature(bad));
    }
    // An empty field gives "", an absent one nothing; the name must match whole, not as a prefix
    // or suffix.
    EXPECT_EQ(comment_field("a:1\tversion:\tb:2", "version"), "");
    EXPECT_EQ(comment_field("xversion:1\tversions:2", "version"), std::nullopt);
}

}  // namespace
