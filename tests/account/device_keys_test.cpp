/*
 * Checks a device's identity keys: the signed proofs they make for requests, the unwrapping of
 * keys sent to the device, the short code shown for it, and how the keys are stored. Tests with
 * exact expected output use fixed keys built from published values, while tests of form use
 * throwaway ones. A proof is split into its parts and its signature checked with libsodium
 * directly, so the signing code is not used to judge itself. The storage tests run on an in-memory
 * store that counts writes and can be told to fail.
 */
#include "account/device_keys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "account/memory_secrets.h"
#include "base/base64.h"
#include "engine/test_vectors.h"

namespace {

using account::DeviceKeys;

const testvec::Named& vectors() {
    static const testvec::Named v("account_crypto.txt");
    return v;
}

// The published Ed25519 key (secret seed of the first Ed25519 example; its JWK is the published
// OKP example) with an arbitrary wrap secret.
DeviceKeys published_keys() {
    // The 64 bytes are two secrets side by side: the Ed25519 signing seed in 0 to 31 and the
    // X25519 wrap secret in 32 to 63. The order matters, since swapping the halves would change
    // both public keys.
    std::array<uint8_t, 64> secret{};
    const auto seed = vectors().bytes("dpop_seed");
    std::copy(seed.begin(), seed.end(), secret.begin());
    const auto wrap = vectors().bytes("wrap_recipient_secret");
    std::copy(wrap.begin(), wrap.end(), secret.begin() + 32);
    return DeviceKeys(secret);
}

// Views the characters without copying them, so the text must outlive the span.
std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// signing_input keeps the encoded text exactly as it was sent, because the signature covers those
// bytes and not the parsed JSON.
struct Jws {
    nlohmann::json header, claims;
    std::string signing_input;
    std::vector<uint8_t> signature;
};

Jws split(const std::string& proof) {
    // Searching from both ends finds the two dots of a three-part proof. With one dot or none the
    // two positions are equal and the next check fails.
    const auto a = proof.find('.'), b = proof.rfind('.');
    EXPECT_NE(a, b);
    Jws j;
    const auto h = base::from_base64url(proof.substr(0, a));
    const auto c = base::from_base64url(proof.substr(a + 1, b - a - 1));
    const auto s = base::from_base64url(proof.substr(b + 1));
    EXPECT_TRUE(h && c && s);
    j.header = nlohmann::json::parse(std::string(h->begin(), h->end()));
    j.claims = nlohmann::json::parse(std::string(c->begin(), c->end()));
    // Runs up to the last dot, so it holds header, inner dot and claims but not the signature.
    j.signing_input = proof.substr(0, b);
    j.signature = *s;
    return j;
}

// The size is tested first because libsodium reads 64 signature bytes without being told the
// length. pub must likewise hold 32 bytes.
bool signature_ok(const Jws& j, std::span<const uint8_t> pub) {
    return j.signature.size() == 64 &&
           crypto_sign_verify_detached(j.signature.data(), bytes_of(j.signing_input).data(),
                                       j.signing_input.size(), pub.data()) == 0;
}

TEST(DeviceKeys, PublishedEd25519JwkThumbprintAndSignature) {
    const DeviceKeys keys = published_keys();
    EXPECT_EQ(keys.jwk_x(), "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
    EXPECT_EQ(keys.thumbprint(), "kPrK_qmxVWaYVA9wwBF6Iuo3vVzz7TxHCTwXBygrS4k");

    // The published JWS example signed with the same key, and the first Ed25519 example (empty
    // message), through the same library calls the proofs use.
    std::array<uint8_t, 32> pub;
    // libsodium's 64-byte secret key is the seed followed by the public key, which is why it is
    // longer than the seed given to it.
    std::array<uint8_t, 64> sk;
    crypto_sign_seed_keypair(pub.data(), sk.data(), vectors().bytes("dpop_seed").data());
    EXPECT_EQ(base::to_hex(pub),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string input = "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc";
    std::array<uint8_t, 64> sig;
    crypto_sign_detached(sig.data(), nullptr, bytes_of(input).data(), input.size(), sk.data());
    EXPECT_EQ(
        base::to_base64url(sig),
        "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg");
    // The message is empty, so a null pointer with length 0 is passed.
    crypto_sign_detached(sig.data(), nullptr, nullptr, 0, sk.data());
    EXPECT_EQ(base::to_hex(sig),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
              "39701cf9b4"
              "6bd25bf5f0595bbe24655141438e7a100b");
}

TEST(DeviceKeys, WrapPublicIsTheX25519PublicKey) {
    EXPECT_EQ(base::to_hex(published_keys().wrap_public()),
              vectors().text("wrap_recipient_public"));
    const auto wrapped = vectors().bytes("wrapped");
    // The same fixed keys that give the public wrap key must also open what was wrapped for it, so
    // both uses draw on the same half of the secret.
    auto key = published_keys().unwrap(wrapped);
    ASSERT_TRUE(key);
    EXPECT_EQ(base::to_hex(key.value().bytes()), vectors().text("key"));
}

TEST(Proof, FixedVector) {
    const auto& v = vectors();
    // With the time and the jti fixed, nothing random is left, as Ed25519 signatures are
    // deterministic. The whole proof can therefore be compared as one string.
    const auto jti = v.bytes("dpop_jti");
    const std::string token = v.text("dpop_token");
    EXPECT_EQ(published_keys().proof_at("POST", v.text("dpop_url"), token,
                                        std::stoull(v.text("dpop_iat")),
                                        std::span<const uint8_t, 16>(jti.data(), 16)),
              v.text("dpop_proof"));
}

TEST(Proof, MembersInOrderAndSigned) {
    const DeviceKeys keys = DeviceKeys::ephemeral();
    const std::string proof = keys.proof("GET", "https://a.test/v1/me", "tok");
    const Jws j = split(proof);
    // nlohmann::json sorts object members by name and dumps without spaces, so the expected text
    // is alphabetical, inside jwk as well.
    EXPECT_EQ(j.header.dump(), R"({"alg":"EdDSA","jwk":{"crv":"Ed25519","kty":"OKP","x":")" +
                                   keys.jwk_x() + R"("},"typ":"dpop+jwt"})");
    // The text itself is the compact, ordered form.
    const auto header_text =
        base::from_base64url(j.signing_input.substr(0, j.signing_input.find('.')));
    EXPECT_EQ(std::string(header_text->begin(), header_text->end()), j.header.dump());
    std::vector<std::string> names;
    // Iteration is in name order whatever the text looked like, so this checks which claims are
    // present and that there are no others.
    for (const auto& [name, _] : j.claims.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"ath", "htm", "htu", "iat", "jti"}));
    EXPECT_EQ(j.claims["htm"], "GET");
    // ath is the SHA-256 of the access token in base64url; the 3 is the length of tok.
    EXPECT_EQ(j.claims["ath"], base::to_base64url([] {
                  std::array<uint8_t, 32> d;
                  crypto_hash_sha256(d.data(), bytes_of("tok").data(), 3);
                  return d;
              }()));
    // 16 random bytes are 128 bits, which take 22 base64url characters of 6 bits each, without
    // padding.
    EXPECT_EQ(j.claims["jti"].get<std::string>().size(), 22u);
    EXPECT_TRUE(j.claims["iat"].is_number_unsigned());
    // A loose lower bound in seconds since the Unix epoch, enough to catch a zero or a clock that
    // counts from system start.
    EXPECT_GT(j.claims["iat"].get<uint64_t>(), 1'700'000'000u);

    std::array<uint8_t, 32> pub;
    // The public key is taken from the same value the header publishes, so this verifies the proof
    // as a receiver would.
    const auto x = base::from_base64url(keys.jwk_x());
    std::copy(x->begin(), x->end(), pub.begin());
    EXPECT_TRUE(signature_ok(j, pub));
    Jws tampered = j;
    // Changing one bit of the last claims character must be enough to break the signature.
    tampered.signing_input.back() ^= 1;
    EXPECT_FALSE(signature_ok(tampered, pub));
    // The wrap key belongs to the other key pair and must not verify a signature.
    EXPECT_FALSE(signature_ok(j, published_keys().wrap_public()));
}

TEST(Proof, HtuTokenAndJti) {
    const DeviceKeys keys = DeviceKeys::ephemeral();
    const std::array<uint8_t, 16> jti{};
    struct Case {
        const char* url;
        const char* htu;
    };
    // The htu claim is the URL cut at the first question mark or hash, whichever comes first. In
    // the third row the hash comes first and the question mark is part of the fragment; in the
    // last row a bare question mark is dropped too.
    const Case cases[] = {
        {"https://a.test/v1/x", "https://a.test/v1/x"},
        {"https://a.test/v1/x?since=3&y=#z", "https://a.test/v1/x"},
        {"https://a.test/v1/x#frag?not-query", "https://a.test/v1/x"},
        {"https://a.test/v1/x?", "https://a.test/v1/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Jws j = split(keys.proof_at("DELETE", c.url, std::nullopt, 0, jti));
        EXPECT_EQ(j.claims["htu"], c.htu);
        // Without a token the claim is left out altogether, not sent empty.
        EXPECT_FALSE(j.claims.contains("ath"));
        EXPECT_EQ(j.claims["iat"], 0);
        EXPECT_EQ(j.claims["jti"], "AAAAAAAAAAAAAAAAAAAAAA");
    }
    // Two proofs for the same request must still differ, so that each one can be told apart by its
    // jti.
    EXPECT_NE(split(keys.proof("GET", "https://a.test/", std::nullopt)).claims["jti"],
              split(keys.proof("GET", "https://a.test/", std::nullopt)).claims["jti"]);
}

TEST(DeviceCode, FixedVectorAndShape) {
    EXPECT_EQ(account::device::device_code(published_keys().wrap_public()),
              vectors().text("device_code"));
    // Looks for a code that begins with three zeros, to show that small numbers are padded. About
    // one key in 1000 should give one, so 200,000 tries leave practically no chance of missing it.
    bool saw_small = false;
    std::array<uint8_t, 32> key{};
    for (uint32_t i = 0; i < 200'000 && !saw_small; ++i) {
        // The counter fills the first four bytes, which gives a different key on each round.
        std::memcpy(key.data(), &i, sizeof i);
        const std::string code = account::device::device_code(key);
        ASSERT_EQ(code.size(), 7u);
        ASSERT_EQ(code[3], ' ');
        // The cast is needed because isdigit is undefined for negative char values.
        for (size_t p : {0u, 1u, 2u, 4u, 5u, 6u})
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(code[p])));
        // A number such as 42 must read 000 042. Without padding it would be shorter and fail the
        // size check above.
        saw_small = code.rfind("000 ", 0) == 0;
    }
    EXPECT_TRUE(saw_small) << "no key with a code below 1000 among those tried";
}

TEST(LoadOrCreate, FirstStartStoresAndLaterStartsReadTheSameKeys) {
    test_support::MemorySecrets secrets;
    auto first = DeviceKeys::load_or_create(secrets);
    ASSERT_TRUE(first);
    ASSERT_EQ(secrets.items.count("device-keys"), 1u);
    // 64 bytes make 22 base64 groups of 4 characters, the last one padded, which gives 88.
    EXPECT_EQ(secrets.items["device-keys"].size(), 88u);
    EXPECT_EQ(secrets.writes, 1);
    auto second = DeviceKeys::load_or_create(secrets);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value().thumbprint(), first.value().thumbprint());
    EXPECT_EQ(second.value().wrap_public(), first.value().wrap_public());
    // The count is still 1, so the second start only read the item and did not write it back.
    EXPECT_EQ(secrets.writes, 1);
}

TEST(LoadOrCreate, RefusesStoredItemsThatAreNotTheCanonicalForm) {
    // 64 bytes encode to 86 characters and two padding signs, so cutting at 86 below removes just
    // the padding.
    const std::string good = base::to_base64(std::vector<uint8_t>(64, 9));
    struct Case {
        const char* name;
        std::string text;
    };
    // Each row breaks one rule. The byte 0xfb is used because its encoding contains the characters
    // 62 and 63, the only two that differ between the standard and the URL-safe alphabet.
    const Case cases[] = {
        {"65 bytes", base::to_base64(std::vector<uint8_t>(65, 9))},
        {"63 bytes", base::to_base64(std::vector<uint8_t>(63, 9))},
        {"no padding", good.substr(0, 86)},
        {"URL-safe alphabet", base::to_base64url(std::vector<uint8_t>(64, 0xfb)) + "=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::MemorySecrets secrets;
        secrets.items["device-keys"] = c.text;
        auto r = DeviceKeys::load_or_create(secrets);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "stored device identity is invalid");
        // A bad item is reported and left as it was. Replacing it with new keys would silently
        // give the device another identity.
        EXPECT_EQ(secrets.items["device-keys"], c.text);
        EXPECT_EQ(secrets.writes, 0);
    }
    test_support::MemorySecrets secrets;
    secrets.items["device-keys"] = good;
    EXPECT_TRUE(DeviceKeys::load_or_create(secrets));
}

TEST(LoadOrCreate, StoreFailuresPassThroughUnchanged) {
    test_support::MemorySecrets unreadable;
    // A store that can't be read is not the same as an empty one. Treating it as a first start
    // would create new keys over ones that may still be there.
    unreadable.read_failure = "the keychain is locked";
    auto r = DeviceKeys::load_or_create(unreadable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the keychain is locked");
    EXPECT_EQ(unreadable.writes, 0);

    test_support::MemorySecrets unwritable;
    // If new keys can't be stored, none are returned, since they would be lost at the next start.
    unwritable.write_failure = "no secret service";
    auto w = DeviceKeys::load_or_create(unwritable);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "no secret service");
    EXPECT_TRUE(unwritable.items.empty());
}

}  // namespace
