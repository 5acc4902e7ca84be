#pragma once
// A thin owner of one SQLite connection and its prepared statements. Values always travel as
// bound parameters, never inside the SQL text.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace acctsvc {

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(std::string_view text);
    Statement& bind(std::span<const uint8_t> blob);
    Statement& bind(int64_t number);
    // True while a row is available; false at the end or on an error (see failed()).
    bool step();
    bool failed() const { return failed_; }
    // Runs to the end; true when no error happened.
    bool run();

    std::string text(int column) const;
    std::vector<uint8_t> blob(int column) const;
    int64_t integer(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int next_ = 1;
    bool failed_ = false;
};

class Db {
  public:
    // Opens (creating) the file; none with a message when it cannot be opened.
    static std::unique_ptr<Db> open(const std::string& path, std::string& error);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    bool exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }

  private:
    explicit Db(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace acctsvc
