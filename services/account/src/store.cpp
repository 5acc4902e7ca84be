/*
 * Creates the SQLite tables behind Store and serves the rows for settings, proof ids, sign-ups,
 * accounts, pending steps, devices and tokens. open() hands out a Store once the schema script has
 * run, so the methods can prepare their statements without checking that a table exists. A method
 * here prepares its SQL on the shared db_ connection, binds values in placeholder order and copies
 * the columns into a plain struct. The reads here answer none both for a missing row and for a
 * failed step, and they hand expiry times back without comparing them to a clock.
 */
#include "store.h"

namespace acctsvc {
namespace {

// Run as one script at each open. secure_delete is a setting of the connection, not of the file,
// so it has to be given again each time. IF NOT EXISTS keeps the rows of an existing file, but
// also its old columns: a column added to a statement here does not reach a table that already
// exists. The tables keep SQLite's implicit rowid, which the newest-first and oldest-first queries
// sort by, so declaring one of those WITHOUT ROWID would break them. Email is unique in accounts
// but not in signups, so several sign-ups may run for one address.
constexpr const char* kSchema = R"(
PRAGMA journal_mode=WAL;
PRAGMA secure_delete=ON;
CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS proofs(jti TEXT PRIMARY KEY, seen INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS signups(pending TEXT PRIMARY KEY, account TEXT NOT NULL, email TEXT NOT NULL,
    record BLOB NOT NULL, code TEXT NOT NULL, verified INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(id TEXT PRIMARY KEY, email TEXT UNIQUE NOT NULL, record BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS pending(kind TEXT NOT NULL, id TEXT NOT NULL, account TEXT NOT NULL,
    secret BLOB NOT NULL, expires INTEGER NOT NULL, PRIMARY KEY(kind, id));
CREATE TABLE IF NOT EXISTS devices(account TEXT NOT NULL, thumbprint TEXT NOT NULL, name TEXT NOT NULL,
    platform TEXT NOT NULL, wrap_key BLOB NOT NULL, PRIMARY KEY(account, thumbprint));
CREATE TABLE IF NOT EXISTS device_ids(account TEXT NOT NULL, thumbprint TEXT NOT NULL, id TEXT UNIQUE NOT NULL,
    created INTEGER NOT NULL, last_seen INTEGER NOT NULL, PRIMARY KEY(account, thumbprint));
CREATE TABLE IF NOT EXISTS tokens(kind TEXT NOT NULL, hash TEXT NOT NULL, account TEXT NOT NULL,
    thumbprint TEXT NOT NULL, expires INTEGER NOT NULL, PRIMARY KEY(kind, hash));
CREATE TABLE IF NOT EXISTS book_copies(account TEXT NOT NULL, thumbprint TEXT NOT NULL, wrapped BLOB NOT NULL,
    PRIMARY KEY(account, thumbprint));
CREATE TABLE IF NOT EXISTS books(account TEXT PRIMARY KEY, version INTEGER NOT NULL, blob BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS recovery_wraps(account TEXT PRIMARY KEY, wrapped BLOB NOT NULL, check_value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS pictures(account TEXT NOT NULL, slot TEXT NOT NULL, blob BLOB NOT NULL,
    PRIMARY KEY(account, slot));
CREATE TABLE IF NOT EXISTS assistances(id TEXT PRIMARY KEY, code TEXT NOT NULL, record TEXT NOT NULL,
    keep INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS helper_sessions(account TEXT NOT NULL, thumbprint TEXT NOT NULL, session TEXT NOT NULL,
    PRIMARY KEY(account, thumbprint));
CREATE TABLE IF NOT EXISTS qr_requests(challenge TEXT PRIMARY KEY, record TEXT NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS account_created(account TEXT PRIMARY KEY, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY, account TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS session_reports(session TEXT PRIMARY KEY, report TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS host_tickets(hash TEXT PRIMARY KEY, session TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS abuse_reports(reporter TEXT NOT NULL, host_ticket BLOB NOT NULL, claimed TEXT NOT NULL,
    has_claimed INTEGER NOT NULL,
    created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS authenticators(account TEXT PRIMARY KEY, secret BLOB NOT NULL, last_step INTEGER NOT NULL,
    enabled INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS backup_codes(account TEXT NOT NULL, hash TEXT NOT NULL, PRIMARY KEY(account, hash));
CREATE TABLE IF NOT EXISTS resets(pending TEXT PRIMARY KEY, account TEXT NOT NULL, code TEXT NOT NULL,
    verified INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS security_log(id TEXT PRIMARY KEY, account TEXT NOT NULL, kind TEXT NOT NULL,
    at INTEGER NOT NULL, ip TEXT NOT NULL, device TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS notifications(id TEXT PRIMARY KEY, account TEXT NOT NULL, kind TEXT NOT NULL,
    at INTEGER NOT NULL, device TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS feedback(account TEXT NOT NULL, message TEXT NOT NULL, contact_ok INTEGER NOT NULL,
    app_version TEXT NOT NULL, platform TEXT NOT NULL, lang TEXT NOT NULL, diagnostics TEXT NOT NULL,
    created INTEGER NOT NULL);
)";

}  // namespace

// On failure the answer is null and error holds the reason: Db::open gets error to fill, and a
// failed schema script sets its own text.
std::unique_ptr<Store> Store::open(const std::string& path, std::string& error) {
    auto db = Db::open(path, error);
    if (!db) return nullptr;
    if (!db->exec(kSchema)) {
        error = "cannot create the tables";
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach, so the object is made
    // with new inside this member.
    return std::unique_ptr<Store>(new Store(std::move(db)));
}

std::optional<std::vector<uint8_t>> Store::setting(const std::string& name) {
    auto s = db_->prepare("SELECT value FROM settings WHERE name = ?");
    if (!s.bind(name).step()) return std::nullopt;
    return s.blob(0);
}

// REPLACE works through the primary key on name, so a second write of the same name overwrites the
// value instead of failing.
bool Store::put_setting(const std::string& name, const std::vector<uint8_t>& value) {
    return db_->prepare("INSERT OR REPLACE INTO settings(name, value) VALUES(?, ?)").bind(name).bind(value).run();
}

// The insert itself is the test: jti is the primary key, so OR IGNORE adds a row for a new id and
// nothing for a known one. Old ids are pruned first, and a failed pruning does not stop the claim.
// With now_s 1000 and before_s 700, an id seen at 699 is dropped and could be claimed again, while
// one seen at 700 still blocks. before_s must therefore lie further back than a proof stays
// acceptable.
bool Store::claim_proof(const std::string& jti, int64_t now_s, int64_t before_s) {
    (void)db_->prepare("DELETE FROM proofs WHERE seen < ?").bind(before_s).run();
    auto s = db_->prepare("INSERT OR IGNORE INTO proofs(jti, seen) VALUES(?, ?)");
    if (!s.bind(jti).bind(now_s).run()) return false;
    // changes() counts the rows of the last completed INSERT, UPDATE or DELETE on this connection:
    // 1 for a new id, 0 for an ignored duplicate. No other write may come between the insert and
    // this query.
    auto changed = db_->prepare("SELECT changes()");
    return changed.step() && changed.integer(0) == 1;
}

// A plain INSERT, so a pending id already in use makes it fail rather than overwrite another
// sign-up. The bool is widened to int64_t and stored as 0 or 1.
bool Store::put_signup(const std::string& pending, const Signup& u) {
    return db_->prepare("INSERT INTO signups(pending, account, email, record, code, verified, expires) VALUES(?,?,?,?,?,?,?)")
        .bind(pending).bind(u.account_id).bind(u.email).bind(u.record).bind(u.code)
        .bind(int64_t{u.verified}).bind(u.expires).run();
}

std::optional<Signup> Store::signup(const std::string& pending) {
    auto s = db_->prepare("SELECT account, email, record, code, verified, expires FROM signups WHERE pending = ?");
    if (!s.bind(pending).step()) return std::nullopt;
    return Signup{s.text(0), s.text(1), s.blob(2), s.text(3), s.integer(4) != 0, s.integer(5)};
}

// Changes only record, verified and code; account, email and expires keep what put_signup stored,
// so an update cannot prolong a sign-up. An UPDATE that matches no row is no error in SQLite, so
// true does not prove that the sign-up exists.
bool Store::update_signup(const std::string& pending, const Signup& u) {
    return db_->prepare("UPDATE signups SET record = ?, verified = ?, code = ? WHERE pending = ?")
        .bind(u.record).bind(int64_t{u.verified}).bind(u.code).bind(pending).run();
}

bool Store::remove_signup(const std::string& pending) {
    return db_->prepare("DELETE FROM signups WHERE pending = ?").bind(pending).run();
}

// The UNIQUE email decides when two sign-ups for one address both finish: the first insert wins
// and the second answers false.
bool Store::add_account(const Account& a) {
    return db_->prepare("INSERT INTO accounts(id, email, record) VALUES(?,?,?)").bind(a.id).bind(a.email).bind(a.record).run();
}

// The comparison is SQLite's default, byte for byte, so A@x and a@x are different addresses.
// Callers must look up the same spelling that add_account stored.
std::optional<Account> Store::account_by_email(const std::string& email) {
    auto s = db_->prepare("SELECT id, email, record FROM accounts WHERE email = ?");
    if (!s.bind(email).step()) return std::nullopt;
    return Account{s.text(0), s.text(1), s.blob(2)};
}

std::optional<Account> Store::account_by_id(const std::string& id) {
    auto s = db_->prepare("SELECT id, email, record FROM accounts WHERE id = ?");
    if (!s.bind(id).step()) return std::nullopt;
    return Account{s.text(0), s.text(1), s.blob(2)};
}

bool Store::put_pending(const std::string& kind, const std::string& id, const Pending& p) {
    return db_->prepare("INSERT INTO pending(kind, id, account, secret, expires) VALUES(?,?,?,?,?)")
        .bind(kind).bind(id).bind(p.account_id).bind(p.secret).bind(p.expires).run();
}

// Expiry is not checked here, so the caller has to compare expires itself; an expired step is used
// up by the call as well.
std::optional<Pending> Store::take_pending(const std::string& kind, const std::string& id) {
    auto s = db_->prepare("SELECT account, secret, expires FROM pending WHERE kind = ? AND id = ?");
    if (!s.bind(kind).bind(id).step()) return std::nullopt;
    Pending p{s.text(0), s.blob(1), s.integer(2)};
    // The values are already copied into p. If the delete fails, the step is withheld, since
    // handing it out while its row remains would let it be used a second time.
    if (!db_->prepare("DELETE FROM pending WHERE kind = ? AND id = ?").bind(kind).bind(id).run()) return std::nullopt;
    return p;
}

// Registering a known thumbprint again replaces name, platform and wrap key. The device's id and
// times live in device_ids, which this leaves alone.
bool Store::put_device(const std::string& account_id, const std::string& thumbprint, const Device& d) {
    return db_->prepare("INSERT OR REPLACE INTO devices(account, thumbprint, name, platform, wrap_key) VALUES(?,?,?,?,?)")
        .bind(account_id).bind(thumbprint).bind(d.name).bind(d.platform).bind(d.wrap_key).run();
}

bool Store::put_token(const std::string& kind, const std::string& hash, const TokenRow& row) {
    return db_->prepare("INSERT INTO tokens(kind, hash, account, thumbprint, expires) VALUES(?,?,?,?,?)")
        .bind(kind).bind(hash).bind(row.account_id).bind(row.thumbprint).bind(row.expires).run();
}

// The hash must be looked up with its kind, as the two form the key; a hash stored under one kind
// is not found under another. expires is returned as stored, for the caller to judge.
std::optional<TokenRow> Store::token(const std::string& kind, const std::string& hash) {
    auto s = db_->prepare("SELECT account, thumbprint, expires FROM tokens WHERE kind = ? AND hash = ?");
    if (!s.bind(kind).bind(hash).step()) return std::nullopt;
    return TokenRow{s.text(0), s.text(1), s.integer(2)};
}

bool Store::remove_token(const std::string& kind, const std::string& hash) {
    return db_->prepare("DELETE FROM tokens WHERE kind = ? AND hash = ?").bind(kind).bind(hash).run();
}

// Names no kind, so tokens of every kind bound to this device go at once, while the account's
// other devices keep theirs.
bool Store::remove_tokens_of(const std::string& account_id, const std::string& thumbprint) {
    return db_->prepare("DELETE FROM tokens WHERE account = ? AND thumbprint = ?").bind(account_id).bind(thumbprint).run();
}

}  // namespace acctsvc
