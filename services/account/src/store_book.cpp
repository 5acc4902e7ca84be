// The address book's rows: wrapped key copies per device, the sealed book, the recovery wrap.
#include "store.h"

namespace acctsvc {

// An empty value with failed false means this device has no copy yet, which callers must keep
// apart from a store error.
Row<std::vector<uint8_t>> Store::book_copy(const std::string& account_id,
                                           const std::string& thumbprint) {
    auto s = db_->prepare("SELECT wrapped FROM book_copies WHERE account = ? AND thumbprint = ?");
    if (!s.bind(account_id).bind(thumbprint).step()) return {s.failed(), std::nullopt};
    return {false, s.blob(0)};
}

// One row is enough to answer, hence LIMIT 1. A false step() may also be an error, so failed() is
// asked before found is trusted.
std::optional<bool> Store::has_book_copies(const std::string& account_id) {
    auto s = db_->prepare("SELECT 1 FROM book_copies WHERE account = ? LIMIT 1");
    const bool found = s.bind(account_id).step();
    if (s.failed()) return std::nullopt;
    return found;
}

// One copy per device: a new wrap replaces the old one and leaves the copies of other devices
// alone.
bool Store::put_book_copy(const std::string& account_id, const std::string& thumbprint,
                          const std::vector<uint8_t>& wrapped) {
    return db_
        ->prepare("INSERT OR REPLACE INTO book_copies(account, thumbprint, wrapped) VALUES(?,?,?)")
        .bind(account_id)
        .bind(thumbprint)
        .bind(wrapped)
        .run();
}

Row<StoredBook> Store::book(const std::string& account_id) {
    auto s = db_->prepare("SELECT version, blob FROM books WHERE account = ?");
    if (!s.bind(account_id).step()) return {s.failed(), std::nullopt};
    return {false, StoredBook{s.integer(0), s.blob(1)}};
}

// Overwrites the account's single row whatever version it holds. The versions are not compared
// here, so a caller that must not lose a newer book has to check book() first.
bool Store::put_book(const std::string& account_id, const StoredBook& book) {
    return db_->prepare("INSERT OR REPLACE INTO books(account, version, blob) VALUES(?,?,?)")
        .bind(account_id)
        .bind(book.version)
        .bind(book.blob)
        .run();
}

Row<RecoveryWrap> Store::recovery_wrap(const std::string& account_id) {
    auto s = db_->prepare("SELECT wrapped, check_value FROM recovery_wraps WHERE account = ?");
    if (!s.bind(account_id).step()) return {s.failed(), std::nullopt};
    return {false, RecoveryWrap{s.blob(0), s.blob(1)}};
}

// The wrapped key and its check value are replaced in one statement, so a stored pair always comes
// from the same call.
bool Store::put_recovery_wrap(const std::string& account_id, const RecoveryWrap& wrap) {
    return db_
        ->prepare(
            "INSERT OR REPLACE INTO recovery_wraps(account, wrapped, check_value) VALUES(?,?,?)")
        .bind(account_id)
        .bind(wrap.wrapped)
        .bind(wrap.check)
        .run();
}

}  // namespace acctsvc
