// The store's remote-help assistances and the helper sessions of signed-in devices.
#include "store.h"

namespace acctsvc {

// Writing also prunes: rows whose keep time lies before now_s go first, so at now_s 500 a row kept
// until 499 is dropped and one kept until 500 stays. Updating a live id leaves its code as first
// stored, whatever code is passed. If the id's own row was just pruned, the call inserts a new row
// with the given code.
bool Store::put_assistance(const std::string& id, const std::string& code, const std::string& record, int64_t keep_s,
                           int64_t now_s) {
    if (!db_->prepare("DELETE FROM assistances WHERE keep < ?").bind(now_s).run()) return false;
    // An update keeps the row's place, so that a code's newest assistance stays the newest.
    return db_->prepare("INSERT INTO assistances(id, code, record, keep) VALUES(?, ?, ?, ?) "
                        "ON CONFLICT(id) DO UPDATE SET record = excluded.record, keep = excluded.keep")
        .bind(id)
        .bind(code)
        .bind(record)
        .bind(keep_s)
        .run();
}

// step() is false both at the end of the rows and on an error; failed() tells them apart.
Row<std::string> Store::assistance(const std::string& id) {
    auto s = db_->prepare("SELECT record FROM assistances WHERE id = ?");
    if (!s.bind(id).step()) return {s.failed(), std::nullopt};
    return {false, s.text(0)};
}

// Codes are not unique, so the highest rowid picks the assistance inserted last.
Row<std::string> Store::assistance_by_code(const std::string& code) {
    auto s = db_->prepare("SELECT record FROM assistances WHERE code = ? ORDER BY rowid DESC LIMIT 1");
    if (!s.bind(code).step()) return {s.failed(), std::nullopt};
    return {false, s.text(0)};
}

Row<std::string> Store::helper_session(const std::string& account_id, const std::string& thumbprint) {
    auto s = db_->prepare("SELECT session FROM helper_sessions WHERE account = ? AND thumbprint = ?");
    if (!s.bind(account_id).bind(thumbprint).step()) return {s.failed(), std::nullopt};
    return {false, s.text(0)};
}

// The key is account and thumbprint, so a device has one session and a later write replaces it.
bool Store::put_helper_session(const std::string& account_id, const std::string& thumbprint,
                               const std::string& session) {
    return db_->prepare("INSERT OR REPLACE INTO helper_sessions(account, thumbprint, session) VALUES(?, ?, ?)")
        .bind(account_id)
        .bind(thumbprint)
        .bind(session)
        .run();
}

}  // namespace acctsvc
