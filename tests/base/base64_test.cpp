#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// The published base64 examples, in both alphabets.
TEST(Base64, PublishedVectors) {
    struct Case {
        const char *plain, *standard, *url;
    };
    const Case cases[] = {{"", "", ""},
                          {"f", "Zg==", "Zg"},
                          {"fo", "Zm8=", "Zm8"},
                          {"foo", "Zm9v", "Zm9v"},
                          {"foob", "Zm9vYg==", "Zm9vYg"},
                          {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                          {"foobar", "Zm9vYmFy", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base::to_base64(bytes_of(c.plain)), c.standard);
        EXPECT_EQ(base::to_base64url(bytes_of(c.plain)), c.url);
        EXPECT_EQ(base::from_base64(c.standard), bytes_of(c.plain));
        EXPECT_EQ(base::from_base64url(c.url), bytes_of(c.plain));
    }
}

TEST(Base64, AlphabetsDifferOnlyInTwoSymbols) {
    const std::vector<uint8_t> b = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base::to_base64(b), "+/+/");
    EXPECT_EQ(base::to_base64url(b), "-_-_");
    EXPECT_EQ(base::from_base64("+/+/"), b);
    EXPECT_EQ(base::from_base64url("-_-_"), b);
}

TEST(Base64, StandardReaderRefusesEveryOtherSpelling) {
    const char* refused[] = {
        "AAE",       // padding missing
        "AAF=",      // bits after the last symbol
        "AB==",      // bits after the last symbol
        "AA=",       // short padding
        "AA===",     // padding beyond a group
        "A===",      // three padding characters
        "====",      // padding only
        "AA=A",      // padding inside
        "Zm9v\n",    // line break
        "Zm 9v",     // blank
        "-_-_",      // URL-safe alphabet
        "Zg==Zg==",  // padding before the end
        "Zm9vY",     // one symbol too many
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base::from_base64(text).has_value());
    }
    EXPECT_EQ(base::from_base64("AAE="), (std::vector<uint8_t>{0, 1}));
}

TEST(Base64, UrlReaderRefusesEveryOtherSpelling) {
    const char* refused[] = {"Zg==", "Zm8=", "Zh", "Zm9", "+/+/", "Zm9vY", "Zm 9v", "A"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base::from_base64url(text).has_value());
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    for (size_t n = 0; n < 70; ++n) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + n * 11);
        SCOPED_TRACE(n);
        EXPECT_EQ(base::from_base64(base::to_base64(b)), b);
        EXPECT_EQ(base::from_base64url(base::to_base64url(b)), b);
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(base::from_base64(base::to_base64(all)), all);
    EXPECT_EQ(base::from_base64url(base::to_base64url(all)), all);
}

}  // namespace
