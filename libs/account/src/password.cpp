#include "account/password.h"

#include <sodium.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <set>

namespace password {
namespace {

constexpr std::array<std::string_view, 42> kCommon = {
    // runs of digits
    "1234567890",
    "12345678910",
    "0123456789",
    "9876543210",
    "1111111111",
    "0000000000",
    "1234512345",
    // the top letter row, alone and with digits
    "qwertyuiop",
    "qwertyuiop123",
    // the word itself, also with a zero for its "o"
    "password12",
    "password123",
    "password1234",
    "passw0rd123",
    "passw0rd1234",
    // keyboard walks, column by column and row by row
    "1q2w3e4r5t",
    "1q2w3e4r5t6y",
    "1qaz2wsx3edc",
    "123qweasdzxc",
    "1234qwerasdf",
    // the alphabet's start; nine digits and a letter; three letters and digits
    "abcdefghij",
    "a123456789",
    "123456789a",
    "abc1234567",
    // common words and phrases with digits
    "iloveyou123",
    "admin12345",
    "letmein123",
    "welcome123",
    "football123",
    "princess123",
    "sunshine123",
    "dragon1234",
    "monkey1234",
    "starwars123",
    // the Russian top letter row, alone and with digits
    "йцукенгшщз",
    "йцукенгшщз123",
    // the Russian words for password and hello, in Cyrillic and in Latin letters
    "пароль1234",
    "пароль123456",
    "привет1234",
    "parol12345",
    "privet1234",
    // other Latin keyboard rows with digits
    "asdfghjkl123",
    "zxcvbnm123",
};

// A UTF-16 copy of a text whose buffer is wiped when dropped (case mapping may still leave
// ICU's own temporaries behind).
struct Text {
    Text(std::string_view s, bool lower_case)
        : u(icu::UnicodeString::fromUTF8(
              icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))) {
        if (lower_case) u.toLower(icu::Locale::getRoot());
    }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() {
        const int32_t capacity = u.getCapacity();
        if (char16_t* b = u.getBuffer(capacity)) sodium_memzero(b, sizeof(char16_t) * capacity);
        u.releaseBuffer(0);
    }
    icu::UnicodeString u;
};

bool listed(const icu::UnicodeString& lowered) {
    std::string utf8;
    lowered.toUTF8String(utf8);
    const bool found = std::find(kCommon.begin(), kCommon.end(), utf8) != kCommon.end();
    sodium_memzero(utf8.data(), utf8.size());
    return found;
}

size_t distinct_characters(const icu::UnicodeString& s) {
    std::set<UChar32> seen;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) seen.insert(s.char32At(i));
    return seen.size();
}

}  // namespace

std::span<const std::string_view> common_passwords() {
    return kCommon;
}

bool weak(std::string_view password, std::string_view email) {
    const Text text(password, false);
    const int32_t length = text.u.countChar32();
    if (length < 10 || length > 128) return true;
    const Text lowered(password, true);
    if (listed(lowered.u)) return true;
    const Text local(email.substr(0, email.find('@')), true);
    if (local.u.countChar32() >= 3 && lowered.u.indexOf(local.u) >= 0) return true;
    return distinct_characters(text.u) < 4;
}

}  // namespace password
