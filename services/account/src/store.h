#pragma once
// The service's durable state in one SQLite file: its OPAQUE setup, accounts with their
// registration records, sign-ups and sign-ins in progress, devices, tokens (kept only as their
// SHA-256, bound to the device key's thumbprint), the proof ids already seen, and each account's
// sealed address book with the wrapped copies of its key.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_db.h"

namespace acctsvc {

struct Account {
    std::string id;
    std::string email;
    std::vector<uint8_t> record;
};

struct Signup {
    std::string account_id;
    std::string email;
    std::vector<uint8_t> record;  // empty until uploaded
    std::string code;
    bool verified = false;
    int64_t expires = 0;
};

struct Pending {  // a sign-in between its steps: the login id, or the challenge after KE3
    std::string account_id;
    std::vector<uint8_t> secret;  // the expected client MAC; empty for a challenge
    int64_t expires = 0;
};

// The authenticator of an account (or of a sign-up, by its future account id): enabled once a
// code confirmed it; last_step is the step of the last code accepted (-1: none).
struct Authenticator {
    std::vector<uint8_t> secret;
    int64_t last_step = -1;
    bool enabled = false;
};

// A password reset between its steps; account is empty for an address without an account.
struct Reset {
    std::string account_id;
    std::string code;
    bool verified = false;
    int64_t expires = 0;
};

// An entry of the security log (ip empty in notifications).
struct LogRow {
    std::string id;
    std::string kind;
    int64_t at = 0;
    std::string ip;
    std::string device;
};

struct Feedback {
    std::string account_id;  // empty when sent without a token
    std::string message;
    bool contact_ok = false;
    std::string app_version, platform, lang, diagnostics;
    int64_t created = 0;
};

struct TokenRow {
    std::string account_id;
    std::string thumbprint;
    int64_t expires = 0;
};

struct Device {
    std::string name;
    std::string platform;
    std::vector<uint8_t> wrap_key;
};

// A device as the account's device list shows it.
struct DeviceRow {
    std::string id;
    std::string thumbprint;
    Device device;
    int64_t created = 0;
    int64_t last_seen = 0;
    bool holds_copy = false;  // of the book key
};

// A read that tells a missing row (value empty) from a store that failed.
template <typename T>
struct Row {
    bool failed = false;
    std::optional<T> value;
};

struct StoredBook {
    int64_t version = 0;
    std::vector<uint8_t> blob;
};

struct RecoveryWrap {
    std::vector<uint8_t> wrapped;  // the book key under the recovery key
    std::vector<uint8_t> check;
};

class Store {
  public:
    static std::unique_ptr<Store> open(const std::string& path, std::string& error);

    std::optional<std::vector<uint8_t>> setting(const std::string& name);
    bool put_setting(const std::string& name, const std::vector<uint8_t>& value);

    // False when the id was seen before (or the store failed). Forgets ids older than before_s.
    bool claim_proof(const std::string& jti, int64_t now_s, int64_t before_s);

    bool put_signup(const std::string& pending, const Signup& signup);
    std::optional<Signup> signup(const std::string& pending);
    bool update_signup(const std::string& pending, const Signup& signup);
    bool remove_signup(const std::string& pending);

    bool add_account(const Account& account);
    std::optional<Account> account_by_email(const std::string& email);
    std::optional<Account> account_by_id(const std::string& id);

    bool put_pending(const std::string& kind, const std::string& id, const Pending& pending);
    // Removes and answers it: every pending step is used once.
    std::optional<Pending> take_pending(const std::string& kind, const std::string& id);

    bool put_device(const std::string& account_id, const std::string& thumbprint, const Device& device);
    Row<Device> device(const std::string& account_id, const std::string& thumbprint);

    // The account's devices with their ids and times, oldest first; a device without an id gets
    // one (first seen now). None when the store failed.
    std::optional<std::vector<DeviceRow>> devices_of(const std::string& account_id, int64_t now_s);
    // Records a request of the device (and its id when it has none).
    bool touch_device(const std::string& account_id, const std::string& thumbprint, int64_t now_s);
    // Forgets the device: its row, id, tokens and book key copy, in one transaction.
    bool remove_device(const std::string& account_id, const std::string& thumbprint);

    bool put_token(const std::string& kind, const std::string& hash, const TokenRow& row);
    std::optional<TokenRow> token(const std::string& kind, const std::string& hash);
    bool remove_token(const std::string& kind, const std::string& hash);
    bool remove_tokens_of(const std::string& account_id, const std::string& thumbprint);

    // The address book, kept as the service sees it: copies of the book key wrapped for single
    // devices, the sealed book with its version, the recovery wrap with its check value.
    Row<std::vector<uint8_t>> book_copy(const std::string& account_id,
                                        const std::string& thumbprint);
    // Whether any device of the account holds a copy; none when the store failed.
    std::optional<bool> has_book_copies(const std::string& account_id);
    bool put_book_copy(const std::string& account_id, const std::string& thumbprint,
                       const std::vector<uint8_t>& wrapped);
    Row<StoredBook> book(const std::string& account_id);
    bool put_book(const std::string& account_id, const StoredBook& book);
    Row<RecoveryWrap> recovery_wrap(const std::string& account_id);
    bool put_recovery_wrap(const std::string& account_id, const RecoveryWrap& wrap);
    // Sealed computer pictures by opaque slot.
    Row<std::vector<uint8_t>> picture(const std::string& account_id, const std::string& slot);
    bool put_picture(const std::string& account_id, const std::string& slot,
                     const std::vector<uint8_t>& sealed);
    bool remove_picture(const std::string& account_id, const std::string& slot);
    // QR sign-in requests by challenge, each kept as its JSON text; those whose expiry is more
    // than an hour past are forgotten as new ones arrive.
    bool put_qr(const std::string& challenge, const std::string& record, int64_t expires_s, int64_t now_s);
    Row<std::string> qr(const std::string& challenge);
    // Remote-help assistances: the record text under its id and code, kept until keep_s.
    bool put_assistance(const std::string& id, const std::string& code, const std::string& record, int64_t keep_s,
                        int64_t now_s);
    Row<std::string> assistance(const std::string& id);
    // The record of the assistance that holds code, newest first.
    Row<std::string> assistance_by_code(const std::string& code);
    // The helper session of a signed-in device: made at its sign-in, kept across refreshes.
    Row<std::string> helper_session(const std::string& account_id, const std::string& thumbprint);
    bool put_helper_session(const std::string& account_id, const std::string& thumbprint, const std::string& session);
    // When each account was made (Unix seconds); none for accounts made before it was kept.
    bool put_account_created(const std::string& account_id, int64_t created_s);
    std::optional<int64_t> account_created(const std::string& account_id);
    // The sessions tickets were issued for, with the account that asked.
    bool put_session(const std::string& session_id, const std::string& account_id, int64_t created_s);
    std::optional<std::string> session_account(const std::string& session_id);
    // A session's report as its text; the first one stays (false only when the store failed).
    bool put_report(const std::string& session_id, const std::string& report);
    Row<std::string> report(const std::string& session_id);
    // The host tickets issued, by the hex of their SHA-256.
    bool put_host_ticket(const std::string& hash, const std::string& session_id);
    Row<std::string> host_ticket_session(const std::string& hash);
    bool put_abuse(const std::string& reporter, const std::vector<uint8_t>& host_ticket,
                   const std::optional<std::string>& claimed, int64_t created_s);
    // The abuse reports kept: (reporter, host ticket, claimed), oldest first.
    struct Abuse {
        std::string reporter;
        std::vector<uint8_t> host_ticket;
        std::optional<std::string> claimed;
    };
    std::vector<Abuse> abuse_reports();

    // The authenticator and its backup codes (kept as SHA-256 hex only).
    Row<Authenticator> authenticator(const std::string& account_id);
    bool put_authenticator(const std::string& account_id, const Authenticator& authenticator);
    bool set_last_step(const std::string& account_id, int64_t step);
    // Removes the authenticator with its backup codes.
    bool remove_authenticator(const std::string& account_id);
    // Replaces the account's backup codes.
    bool put_backup_codes(const std::string& account_id, const std::vector<std::string>& hashes);
    // Spends a backup code: true when it was there (it is gone now); none when the store failed.
    std::optional<bool> spend_backup_code(const std::string& account_id, const std::string& hash);
    size_t backup_codes_left(const std::string& account_id);

    // A pending step read without using it up, and its removal.
    std::optional<Pending> peek_pending(const std::string& kind, const std::string& id);
    bool remove_pending(const std::string& kind, const std::string& id);

    bool put_reset(const std::string& pending, const Reset& reset);
    std::optional<Reset> reset(const std::string& pending);
    bool update_reset(const std::string& pending, const Reset& reset);
    bool remove_reset(const std::string& pending);
    bool put_record(const std::string& account_id, const std::vector<uint8_t>& record);
    // Every token of the account, on every device.
    bool remove_all_tokens(const std::string& account_id);

    // The security log and the notifications, newest first (at most 200 each).
    bool add_log(const std::string& account_id, const LogRow& row);
    std::optional<std::vector<LogRow>> log_of(const std::string& account_id);
    bool add_notification(const std::string& account_id, const LogRow& row);
    std::optional<std::vector<LogRow>> notifications_of(const std::string& account_id);
    bool put_feedback(const Feedback& feedback);
    std::vector<Feedback> feedback();

    // The account and everything it owns, in one transaction; then the write-ahead log is folded
    // into the database file and emptied, so that (with secure_delete) nothing of it stays.
    bool remove_account(const std::string& account_id);

  private:
    explicit Store(std::unique_ptr<Db> db) : db_(std::move(db)) {}
    std::unique_ptr<Db> db_;
};

}  // namespace acctsvc
