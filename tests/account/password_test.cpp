/*
 * Checks which passwords count as weak, given the password and the account's email address, and
 * that the built-in list of common passwords is consistent with those rules. The table sets one
 * case on each side of a limit, for length, list membership, the address's local part and the
 * number of different characters. The second test then runs through the list itself and feeds
 * every entry back into the same check.
 */
#include "account/password.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {

// Counts code points, not bytes or UTF-16 units: the 20-byte Cyrillic row below counts as 10.
int32_t characters(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .countChar32();
}

TEST(PasswordWeak, Rules) {
    struct Case {
        const char* name;
        std::string password;
        std::string email;
        bool weak;
    };
    const std::string cyrillic_row = "йцукенгшщз";  // 10 characters, 20 bytes
    // Different characters are counted with case: "aAbBaAbBaA" has a, A, b and B and passes, while
    // "aaAAbbaabbaa" has only a, A and b and is weak.
    const Case cases[] = {
        {"9 characters", "Tr7#kq2Lm", "", true},
        {"10 characters", "Tr7#kq2Lmx", "", false},
        {"128 characters", std::string(124, 'x') + "aBc1", "", false},
        {"129 characters", std::string(125, 'x') + "aBc1", "", true},
        {"10 Cyrillic characters, not listed", "жёлтыйкот7", "", false},
        {"listed, 10 Cyrillic characters", cyrillic_row, "", true},
        {"listed, with capitals", "PassWord123", "", true},
        {"listed, Cyrillic capitals", "ПАРОЛЬ1234", "", true},
        {"listed plus one character", "password1234x", "", false},
        {"local part of three letters inside", "xxBoBxx-17q", "bob@example.com", true},
        {"local part of two letters inside", "xxbobxx-17q", "bo@example.com", false},
        {"address without an at sign counts whole", "my-bob-pass-17", "bob", true},
        {"local part is what precedes the first at sign", "zz9 carol@x 7", "carol@x@y", true},
        {"empty address never matches", "unusual-Phrase-9", "", false},
        {"12 characters of three kinds", "abcabcabcabc", "", true},
        {"two letters in both cases make four", "aAbBaAbBaA", "", false},
        {"three characters with one in two cases", "aaAAbbaabbaa", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(password::weak(c.password, c.email), c.weak);
    }
}

TEST(PasswordWeak, EveryListEntryIsRefusedAndWellFormed) {
    const auto list = password::common_passwords();
    EXPECT_EQ(list.size(), 42u);
    std::set<std::string_view> unique(list.begin(), list.end());
    // The set drops duplicates, so equal sizes mean that no entry is repeated.
    EXPECT_EQ(unique.size(), list.size());
    for (const auto entry : list) {
        SCOPED_TRACE(std::string(entry));
        const int32_t n = characters(entry);
        // An entry under 10 characters would be pointless, as the length rule already refuses it.
        EXPECT_GE(n, 10);
        EXPECT_LE(n, 13);
        std::string lowered;
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(entry.data(), static_cast<int32_t>(entry.size())))
            .toLower(icu::Locale::getRoot())
            .toUTF8String(lowered);
        EXPECT_EQ(lowered, entry);
        // The empty address rules out a match on the local part.
        EXPECT_TRUE(password::weak(entry, ""));
    }
}

}  // namespace
