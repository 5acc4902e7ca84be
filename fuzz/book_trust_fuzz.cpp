// The keychain texts of book-key trust: the trust record, and the remembered book version read for
// an account (the input up to its first line feed is the account). Invariants: a record reads
// back from its own text unchanged; a floor is never negative, and is 0 for another account.
#include <cstdint>
#include <string_view>

#include "account/trust.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto record = account::trust::read(input)) {
        CHECK(record->fingerprint.size() == 64 && record->version >= 0);
        CHECK(account::trust::read(account::trust::text(*record)) == record);
    }
    const size_t split = input.find('\n');
    const std::string_view account = input.substr(0, split == std::string_view::npos ? 0 : split);
    const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);
    if (const auto floor = account::trust::remembered_floor(text, account)) {
        CHECK(*floor >= 0);
        const size_t colon = text.find(':');
        CHECK(colon != std::string_view::npos);
        if (text.substr(0, colon) != account) CHECK(*floor == 0);
    }
    return 0;
}
