// The authenticator's codes against RFC 6238's SHA-1 vectors and RFC 4648's base32 vectors, the
// window of accepted steps with replay refused, and the limit on wrong codes, on virtual time.
#include "totp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace totp = acctsvc::totp;

const std::string kRfcSecret = "12345678901234567890";
// A view of kRfcSecret without a copy; the string has static lifetime, so the span stays valid in
// every test.
std::span<const uint8_t> rfc_key() {
    return {reinterpret_cast<const uint8_t*>(kRfcSecret.data()), kRfcSecret.size()};
}

TEST(Totp, RfcSha1Vectors) {
    const struct {
        uint64_t time;
        const char* eight;
    } vectors[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                   {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.time);
        const uint64_t step = v.time / totp::kStepS;
        // Eight digits and the terminator. The zero padding matters for 07081804, which would
        // otherwise lose its first digit.
        char eight[9];
        std::snprintf(eight, sizeof eight, "%08u", totp::hotp(rfc_key(), step, 8));
        EXPECT_EQ(std::string(eight), v.eight);
        // Both lengths are the same number cut to its last digits, so the six-digit code is the
        // eight-digit one without its first two: 94287082 gives 287082.
        EXPECT_EQ(totp::code_at(rfc_key(), step), std::string(v.eight).substr(2));
    }
}

// The expected texts carry no = padding: one byte gives "MY" and nothing after it.
TEST(Totp, Base32OfRfc4648) {
    const struct {
        const char* in;
        const char* out;
    } vectors[] = {{"", ""},
                   {"f", "MY"},
                   {"fo", "MZXQ"},
                   {"foo", "MZXW6"},
                   {"foob", "MZXW6YQ"},
                   {"fooba", "MZXW6YTB"},
                   {"foobar", "MZXW6YTBOI"}};
    for (const auto& v : vectors) {
        const std::string in = v.in;
        EXPECT_EQ(totp::base32({reinterpret_cast<const uint8_t*>(in.data()), in.size()}), v.out);
    }
    EXPECT_EQ(totp::base32(rfc_key()), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
}

TEST(Totp, OneStepEitherSideAndNoReplay) {
    constexpr uint64_t kNow = 1'700'000'010;  // 10 s into its step
    const int64_t step = static_cast<int64_t>(kNow / totp::kStepS);
    // A last_step of -1 stands for no code accepted yet. The result is the step the code belongs
    // to, not the current one, so that it can be passed as last_step next time.
    const struct {
        const char* name;
        int64_t code_step;
        uint64_t now;
        int64_t last_step;
        std::optional<int64_t> accepted;
    } cases[] = {
        {"current", step, kNow, -1, step},
        {"previous", step - 1, kNow, -1, step - 1},
        {"next", step + 1, kNow, -1, step + 1},
        {"two back", step - 2, kNow, -1, std::nullopt},
        {"two ahead", step + 2, kNow, -1, std::nullopt},
        {"last second of the window", step - 1, (static_cast<uint64_t>(step) + 1) * 30 - 1, -1,
         step - 1},
        {"first second past it", step - 1, (static_cast<uint64_t>(step) + 1) * 30, -1,
         std::nullopt},
        {"replay of the accepted step", step, kNow, step, std::nullopt},
        {"an earlier step after a later one", step - 1, kNow, step, std::nullopt},
        {"a later step after an earlier one", step, kNow, step - 1, step},
    };
    // Steps at or below last_step are refused even inside the window. The window's edge for the
    // previous step's code is the end of the current step: with step 56,666,667 it is good at
    // 1,700,000,039 and refused one second later.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string code = totp::code_at(rfc_key(), static_cast<uint64_t>(c.code_step));
        EXPECT_EQ(totp::accepted_step(rfc_key(), code, c.now, c.last_step), c.accepted);
    }
    // Too short, too long and not digits: none may match, nor be padded or cut into a match.
    for (const char* bad : {"", "12345", "1234567", "abcdef"})
        EXPECT_FALSE(totp::accepted_step(rfc_key(), bad, kNow, -1)) << bad;
}

TEST(Totp, OtpauthUri) {
    EXPECT_EQ(
        totp::otpauth_uri("ann@example.org", "ABC"),
        "otpauth://totp/"
        "Halvane:ann@example.org?secret=ABC&issuer=Halvane&algorithm=SHA1&digits=6&period=30");
    // + and & are escaped, as a bare & could be read as the start of another parameter, while @
    // stays. The 38 characters reach just to the end of the address.
    EXPECT_EQ(totp::otpauth_uri("a+b&c@x.org", "ABC").substr(0, 38),
              "otpauth://totp/Halvane:a%2Bb%26c@x.org");
}

TEST(Totp, FiveWrongCodesHoldOffUntilTheWindowPasses) {
    totp::Limiter limiter;
    constexpr uint64_t kT0 = 1'700'000'000;
    for (uint64_t i = 0; i < 4; ++i) limiter.wrong("a", kT0 + i * 10);
    EXPECT_FALSE(limiter.held_off("a", kT0 + 40));
    // The fifth one starts the hold, which is measured from the oldest: 300 - 40 leaves 260 s.
    limiter.wrong("a", kT0 + 40);
    EXPECT_EQ(limiter.held_off("a", kT0 + 40), 260u);
    EXPECT_EQ(limiter.held_off("a", kT0 + 299), 1u);
    EXPECT_FALSE(limiter.held_off("b", kT0 + 40));  // per account
    // At 300 s the first wrong code leaves the window: four remain, so codes count again.
    EXPECT_FALSE(limiter.held_off("a", kT0 + 300));
    limiter.wrong("a", kT0 + 301);
    // The window now holds 10, 20, 30, 40 and 301. The oldest leaves at 310, nine seconds on.
    EXPECT_EQ(limiter.held_off("a", kT0 + 301), 9u);  // the second one is now the oldest
    // Wrong codes spread wider than the window never hold off.
    totp::Limiter spread;
    // Five in a row span 4 * 76 = 304 s, so at most four ever share a window of 300.
    for (uint64_t i = 0; i < 10; ++i) spread.wrong("a", kT0 + i * 76);
    EXPECT_FALSE(spread.held_off("a", kT0 + 9 * 76));
}

}  // namespace
