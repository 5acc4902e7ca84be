// The service's address-book records as the client reads them (Keys, Wrapped, BookBody, Saved,
// the recovery bodies, Stored). Invariants: whatever reads is written again and reads back equal.
#include <cstdint>
#include <string_view>

#include "account/book.h"
#include "account/recovery_pending.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

namespace {

// Written and read again, the record is the same one.
template <typename T, typename Read, typename Same>
void round_trip(const std::optional<T>& read, Read read_again, Same same) {
    // A refusal by the reader is a fine outcome, so an empty optional ends the check; only a
    // record that was read has to survive being written and read again.
    if (!read) return;
    // The JSON value goes straight back to the reader without passing through text. The overload
    // of account::book::to_json is picked by T, so a new record type needs one there before it can
    // use this helper.
    const auto again = read_again(account::book::to_json(*read));
    // The test of again comes first because same dereferences it, and an empty optional must not
    // be dereferenced.
    CHECK(again && same(*again, *read));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace book = account::book;
    // The fuzzer's bytes carry no terminating zero, so the view takes its length from size.
    const auto value = account::json_text::parse_strict(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    // Every reader below gets the same parsed value, whatever the ones before it made of it, so
    // one input can exercise several of them.
    round_trip(
        book::read_keys(*value), book::read_keys, [](const book::Keys& x, const book::Keys& y) {
            return x.status == y.status && x.recovery == y.recovery && x.device_key == y.device_key;
        });
    round_trip(book::read_wrapped(*value), book::read_wrapped,
               [](const book::Wrapped& x, const book::Wrapped& y) {
                   return x.wrapped_key == y.wrapped_key;
               });
    round_trip(book::read_book_body(*value), book::read_book_body,
               [](const book::BookBody& x, const book::BookBody& y) {
                   return x.version == y.version && x.blob == y.blob;
               });
    round_trip(book::read_saved(*value), book::read_saved,
               [](const book::Saved& x, const book::Saved& y) { return x.version == y.version; });
    round_trip(book::read_recovery_body(*value), book::read_recovery_body,
               [](const book::RecoveryBody& x, const book::RecoveryBody& y) {
                   return x.wrapped_key == y.wrapped_key && x.check == y.check;
               });
    // round_trip calls account::book::to_json by its full name, while this record is written by
    // account::recovery::to_json, so the same steps are spelled out here.
    if (const auto stored = account::recovery::read_stored(*value)) {
        const auto again = account::recovery::read_stored(account::recovery::to_json(*stored));
        CHECK(again && again->wrapped_key == stored->wrapped_key);
    }
    return 0;
}
