// The store's account creation times and issued sessions.
#include "store.h"

namespace acctsvc {

bool Store::put_account_created(const std::string& account_id, int64_t created_s) {
    return db_->prepare("INSERT OR REPLACE INTO account_created(account, created) VALUES(?, ?)")
        .bind(account_id)
        .bind(created_s)
        .run();
}

std::optional<int64_t> Store::account_created(const std::string& account_id) {
    auto s = db_->prepare("SELECT created FROM account_created WHERE account = ?");
    if (!s.bind(account_id).step()) return std::nullopt;
    return s.integer(0);
}

bool Store::put_session(const std::string& session_id, const std::string& account_id,
                        int64_t created_s) {
    return db_->prepare("INSERT INTO sessions(id, account, created) VALUES(?, ?, ?)")
        .bind(session_id)
        .bind(account_id)
        .bind(created_s)
        .run();
}

std::optional<std::string> Store::session_account(const std::string& session_id) {
    auto s = db_->prepare("SELECT account FROM sessions WHERE id = ?");
    if (!s.bind(session_id).step()) return std::nullopt;
    return s.text(0);
}

}  // namespace acctsvc
