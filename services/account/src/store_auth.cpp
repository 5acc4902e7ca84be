// The store's rows for the authenticator, password resets, the security log, notifications,
// feedback and the removal of a whole account.
#include "service_util.h"
#include "store.h"

namespace acctsvc {

// A missing row leaves value empty with failed false, so callers must look at failed before they
// take an empty value to mean that the account has no authenticator.
Row<Authenticator> Store::authenticator(const std::string& account_id) {
    auto s =
        db_->prepare("SELECT secret, last_step, enabled FROM authenticators WHERE account = ?");
    Row<Authenticator> out;
    if (s.bind(account_id).step())
        out.value = Authenticator{s.blob(0), s.integer(1), s.integer(2) != 0};
    // Read after step(), because that is the call that can fail.
    out.failed = s.failed();
    return out;
}

// Replaces the whole row, last_step included: storing a fresh Authenticator, whose last_step is
// -1, forgets the last accepted step of the old secret.
bool Store::put_authenticator(const std::string& account_id, const Authenticator& a) {
    return db_
        ->prepare(
            "INSERT OR REPLACE INTO authenticators(account, secret, last_step, enabled) "
            "VALUES(?,?,?,?)")
        .bind(account_id)
        .bind(a.secret)
        .bind(a.last_step)
        .bind(int64_t{a.enabled})
        .run();
}

// Touches last_step alone and does not compare it with the stored value, so the caller decides
// whether the step is newer.
bool Store::set_last_step(const std::string& account_id, int64_t step) {
    return db_->prepare("UPDATE authenticators SET last_step = ? WHERE account = ?")
        .bind(step)
        .bind(account_id)
        .run();
}

// The second delete runs only if the first succeeded.
bool Store::remove_authenticator(const std::string& account_id) {
    return db_->prepare("DELETE FROM authenticators WHERE account = ?").bind(account_id).run() &&
           db_->prepare("DELETE FROM backup_codes WHERE account = ?").bind(account_id).run();
}

// An empty list just clears the codes. OR IGNORE lets a repeated hash pass as one row: hashes a,
// a, b leave two rows, and backup_codes_left then answers 2.
bool Store::put_backup_codes(const std::string& account_id,
                             const std::vector<std::string>& hashes) {
    // The old codes must go first, or they would stay valid beside the new ones.
    if (!db_->prepare("DELETE FROM backup_codes WHERE account = ?").bind(account_id).run())
        return false;
    for (const std::string& hash : hashes) {
        if (!db_->prepare("INSERT OR IGNORE INTO backup_codes(account, hash) VALUES(?, ?)")
                 .bind(account_id)
                 .bind(hash)
                 .run())
            return false;
    }
    return true;
}

// The delete is both the check and the spending, so there is no moment between finding a code and
// using it up.
std::optional<bool> Store::spend_backup_code(const std::string& account_id,
                                             const std::string& hash) {
    if (!db_->prepare("DELETE FROM backup_codes WHERE account = ? AND hash = ?")
             .bind(account_id)
             .bind(hash)
             .run())
        return std::nullopt;
    // Must directly follow the delete, as another write would change the count. Account and hash
    // form the key, so it is 1 for a spent code and 0 for an unknown one.
    auto changed = db_->prepare("SELECT changes()");
    if (!changed.step()) return std::nullopt;
    return changed.integer(0) == 1;
}

// A failed read also answers 0, so 0 does not prove that the codes are used up.
size_t Store::backup_codes_left(const std::string& account_id) {
    auto s = db_->prepare("SELECT count(*) FROM backup_codes WHERE account = ?");
    return s.bind(account_id).step() ? static_cast<size_t>(s.integer(0)) : 0;
}

// The same read as take_pending without the delete, for a step that may need another try;
// remove_pending ends it. The caller checks expires.
std::optional<Pending> Store::peek_pending(const std::string& kind, const std::string& id) {
    auto s = db_->prepare("SELECT account, secret, expires FROM pending WHERE kind = ? AND id = ?");
    if (!s.bind(kind).bind(id).step()) return std::nullopt;
    return Pending{s.text(0), s.blob(1), s.integer(2)};
}

bool Store::remove_pending(const std::string& kind, const std::string& id) {
    return db_->prepare("DELETE FROM pending WHERE kind = ? AND id = ?").bind(kind).bind(id).run();
}

// account_id may be empty and is stored as such; a pending id already in use makes the insert
// fail.
bool Store::put_reset(const std::string& pending, const Reset& r) {
    return db_
        ->prepare("INSERT INTO resets(pending, account, code, verified, expires) VALUES(?,?,?,?,?)")
        .bind(pending)
        .bind(r.account_id)
        .bind(r.code)
        .bind(int64_t{r.verified})
        .bind(r.expires)
        .run();
}

std::optional<Reset> Store::reset(const std::string& pending) {
    auto s = db_->prepare("SELECT account, code, verified, expires FROM resets WHERE pending = ?");
    if (!s.bind(pending).step()) return std::nullopt;
    return Reset{s.text(0), s.text(1), s.integer(2) != 0, s.integer(3)};
}

// Only verified can change; the code, account and expiry stay as put_reset stored them.
bool Store::update_reset(const std::string& pending, const Reset& r) {
    return db_->prepare("UPDATE resets SET verified = ? WHERE pending = ?")
        .bind(int64_t{r.verified})
        .bind(pending)
        .run();
}

bool Store::remove_reset(const std::string& pending) {
    return db_->prepare("DELETE FROM resets WHERE pending = ?").bind(pending).run();
}

// An UPDATE, so it replaces the registration record of an existing account and never creates one;
// an unknown id changes nothing and is not reported.
bool Store::put_record(const std::string& account_id, const std::vector<uint8_t>& record) {
    return db_->prepare("UPDATE accounts SET record = ? WHERE id = ?")
        .bind(record)
        .bind(account_id)
        .run();
}

bool Store::remove_all_tokens(const std::string& account_id) {
    return db_->prepare("DELETE FROM tokens WHERE account = ?").bind(account_id).run();
}

// The account comes as its own argument because LogRow has no field for it. The row's id is the
// primary key, so a repeated id fails.
bool Store::add_log(const std::string& account_id, const LogRow& row) {
    return db_
        ->prepare("INSERT INTO security_log(id, account, kind, at, ip, device) VALUES(?,?,?,?,?,?)")
        .bind(row.id)
        .bind(account_id)
        .bind(row.kind)
        .bind(row.at)
        .bind(row.ip)
        .bind(row.device)
        .run();
}

// Newest means inserted last: the order follows rowid, not the at field. The limit applies to
// reading only, and older rows stay in the table.
std::optional<std::vector<LogRow>> Store::log_of(const std::string& account_id) {
    auto s = db_->prepare(
        "SELECT id, kind, at, ip, device FROM security_log WHERE account = ? ORDER BY rowid DESC "
        "LIMIT 200");
    s.bind(account_id);
    std::vector<LogRow> out;
    while (s.step()) out.push_back({s.text(0), s.text(1), s.integer(2), s.text(3), s.text(4)});
    // The loop ends the same way on an error as after the last row. Without this check a broken
    // read would pass for a short or empty log.
    if (s.failed()) return std::nullopt;
    return out;
}

bool Store::add_notification(const std::string& account_id, const LogRow& row) {
    return db_
        ->prepare("INSERT INTO notifications(id, account, kind, at, device) VALUES(?,?,?,?,?)")
        .bind(row.id)
        .bind(account_id)
        .bind(row.kind)
        .bind(row.at)
        .bind(row.device)
        .run();
}

// Works like log_of, but the table has no ip column, so that field is filled with an empty string.
std::optional<std::vector<LogRow>> Store::notifications_of(const std::string& account_id) {
    auto s = db_->prepare(
        "SELECT id, kind, at, device FROM notifications WHERE account = ? ORDER BY rowid DESC "
        "LIMIT 200");
    s.bind(account_id);
    std::vector<LogRow> out;
    while (s.step()) out.push_back({s.text(0), s.text(1), s.integer(2), "", s.text(3)});
    if (s.failed()) return std::nullopt;
    return out;
}

bool Store::put_feedback(const Feedback& f) {
    return db_
        ->prepare(
            "INSERT INTO feedback(account, message, contact_ok, app_version, platform, lang, "
            "diagnostics, "
            "created) VALUES(?,?,?,?,?,?,?,?)")
        .bind(f.account_id)
        .bind(f.message)
        .bind(int64_t{f.contact_ok})
        .bind(f.app_version)
        .bind(f.platform)
        .bind(f.lang)
        .bind(f.diagnostics)
        .bind(f.created)
        .run();
}

// Arrival order, oldest first. Rows without an account come back with an empty account_id.
std::vector<Feedback> Store::feedback() {
    auto s = db_->prepare(
        "SELECT account, message, contact_ok, app_version, platform, lang, diagnostics, created "
        "FROM feedback ORDER BY rowid");
    std::vector<Feedback> out;
    while (s.step()) {
        out.push_back({s.text(0), s.text(1), s.integer(2) != 0, s.text(3), s.text(4), s.text(5),
                       s.text(6), s.integer(7)});
    }
    return out;
}

// All deletes succeed together or none takes effect. account_id must not be empty: feedback sent
// without a token and resets for unknown addresses are stored under an empty account, and those
// rows of other people would match.
bool Store::remove_account(const std::string& account_id) {
    // The order matters at the top: reports and host tickets carry only a session id and are found
    // through sessions, so deleting sessions first would leave them behind. The qr_requests line
    // reads the account out of the JSON text; json_extract raises an error on malformed JSON,
    // which would fail the whole removal. A new table that holds account data needs its own line
    // here.
    static const char* const kRemovals[] = {
        "DELETE FROM session_reports WHERE session IN (SELECT id FROM sessions WHERE account = ?1)",
        "DELETE FROM host_tickets WHERE session IN (SELECT id FROM sessions WHERE account = ?1)",
        "DELETE FROM sessions WHERE account = ?1",
        "DELETE FROM accounts WHERE id = ?1",
        "DELETE FROM account_created WHERE account = ?1",
        "DELETE FROM signups WHERE account = ?1",
        "DELETE FROM pending WHERE account = ?1",
        "DELETE FROM devices WHERE account = ?1",
        "DELETE FROM device_ids WHERE account = ?1",
        "DELETE FROM tokens WHERE account = ?1",
        "DELETE FROM book_copies WHERE account = ?1",
        "DELETE FROM books WHERE account = ?1",
        "DELETE FROM recovery_wraps WHERE account = ?1",
        "DELETE FROM pictures WHERE account = ?1",
        "DELETE FROM qr_requests WHERE json_extract(record, '$.account') = ?1",
        "DELETE FROM abuse_reports WHERE reporter = ?1",
        "DELETE FROM authenticators WHERE account = ?1",
        "DELETE FROM backup_codes WHERE account = ?1",
        "DELETE FROM resets WHERE account = ?1",
        "DELETE FROM security_log WHERE account = ?1",
        "DELETE FROM notifications WHERE account = ?1",
        "DELETE FROM feedback WHERE account = ?1",
    };
    // SQLite does not nest BEGIN, so this fails if the connection is already in a transaction.
    if (!db_->exec("BEGIN")) return false;
    bool ok = true;
    // After the first failure ok stays false and the remaining statements are skipped.
    for (const char* sql : kRemovals) ok = ok && db_->prepare(sql).bind(account_id).run();
    if (!ok) {
        (void)db_->exec("ROLLBACK");
        return false;
    }
    // The checkpoint has to follow the commit, as SQLite refuses it inside a write transaction. If
    // only the checkpoint fails, the answer is false although the rows are already deleted.
    return db_->exec("COMMIT") && db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace acctsvc
