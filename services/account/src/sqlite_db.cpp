/*
 * Wraps a SQLite connection and its statements so that errors are kept as state instead of thrown.
 * A statement is prepared, bound left to right, then stepped, and its columns are read only while
 * step() has returned true. The first failure sticks in failed_, so a chain of binds needs one
 * check at the end.
 */
#include "sqlite_db.h"

namespace acctsvc {

// After a failed prepare, binds do nothing and run() returns false.
Statement::Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        stmt_ = nullptr;
        failed_ = true;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(std::string_view text) {
    // Parameters count from 1, so the order of bind calls must match the SQL. SQLITE_TRANSIENT
    // makes SQLite copy the text, which may then go away before step().
    if (stmt_ && sqlite3_bind_text(stmt_, next_++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        failed_ = true;
    }
    return *this;
}

Statement& Statement::bind(std::span<const uint8_t> blob) {
    // A zero-length blob still binds as a blob, not as NULL.
    static const uint8_t none = 0;
    const void* data = blob.empty() ? &none : blob.data();
    if (stmt_ && sqlite3_bind_blob(stmt_, next_++, data, static_cast<int>(blob.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        failed_ = true;
    }
    return *this;
}

Statement& Statement::bind(int64_t number) {
    if (stmt_ && sqlite3_bind_int64(stmt_, next_++, number) != SQLITE_OK) failed_ = true;
    return *this;
}

bool Statement::step() {
    if (!stmt_ || failed_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
}

bool Statement::run() {
    while (step()) {
    }
    return !failed_;
}

std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    // The length is asked for after the text, so it counts the UTF-8 bytes; NULL reads as an empty
    // string.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::vector<uint8_t> Statement::blob(int column) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, column)) : std::vector<uint8_t>();
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::unique_ptr<Db> Db::open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open the database";
        // SQLite usually hands out a handle even when opening fails, so it is closed here, after
        // its message was copied.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<Db>(new Db(db));
}

// sqlite3_close refuses while statements are unfinalized, so each Statement must be destroyed
// before its Db.
Db::~Db() { sqlite3_close(db_); }

bool Db::exec(std::string_view sql) {
    return sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace acctsvc
