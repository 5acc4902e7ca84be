#include "base/hkdf.h"

#include <gtest/gtest.h>

#include <array>

#include "base/hex.h"

namespace {

std::vector<uint8_t> range(int from, int to) {
    std::vector<uint8_t> v;
    for (int i = from; i < to; ++i) v.push_back(static_cast<uint8_t>(i));
    return v;
}

// The three SHA-256 cases of the HKDF publication's appendix.
TEST(Hkdf, Sha256PublishedVectors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> ikm, salt, info;
        const char* okm;
    };
    const Case cases[] = {
        {"basic", std::vector<uint8_t>(22, 0x0b), range(0, 13), range(0xf0, 0xfa),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"long inputs", range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e"
         "09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"no salt, no info", std::vector<uint8_t>(22, 0x0b), {}, {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto want = *base::from_hex(c.okm);
        std::vector<uint8_t> out(want.size());
        ASSERT_TRUE(base::hkdf_sha256(out, c.salt, c.ikm, c.info));
        EXPECT_EQ(base::to_hex(out), c.okm);
    }
}

TEST(Hkdf, LengthLimits) {
    const std::vector<uint8_t> ikm(16, 1);
    std::vector<uint8_t> none;
    EXPECT_TRUE(base::hkdf_sha256(none, {}, ikm, {}));
    std::vector<uint8_t> max256(255 * 32), over256(255 * 32 + 1);
    EXPECT_TRUE(base::hkdf_sha256(max256, {}, ikm, {}));
    EXPECT_FALSE(base::hkdf_sha256(over256, {}, ikm, {}));
    std::vector<uint8_t> over512(255 * 64 + 1);
    EXPECT_FALSE(base::hkdf_sha512(over512, {}, ikm, {}));
}

TEST(Hkdf, PrefixOfLongerOutputIsShorterOutput) {
    const std::vector<uint8_t> ikm(32, 7), info = {'x'};
    std::vector<uint8_t> a(100), b(33);
    ASSERT_TRUE(base::hkdf_sha512(a, {}, ikm, info));
    ASSERT_TRUE(base::hkdf_sha512(b, {}, ikm, info));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin()));
}

// The split halves compose to the whole function, with and without a salt.
TEST(Hkdf, Sha512ExtractThenExpandIsTheWhole) {
    const std::vector<uint8_t> ikm(22, 0x0b), salt = range(0, 13), info = range(0xf0, 0xfa);
    for (const auto& s : {salt, std::vector<uint8_t>{}}) {
        std::array<uint8_t, 64> prk;
        base::hkdf_sha512_extract(prk, s, ikm);
        std::vector<uint8_t> split(150), whole(150);
        ASSERT_TRUE(base::hkdf_sha512_expand(split, prk, info));
        ASSERT_TRUE(base::hkdf_sha512(whole, s, ikm, info));
        EXPECT_EQ(split, whole);
    }
    std::array<uint8_t, 64> prk{};
    std::vector<uint8_t> over(255 * 64 + 1);
    EXPECT_FALSE(base::hkdf_sha512_expand(over, prk, info));
}

}  // namespace
