// The store's session reports, issued host tickets and abuse reports.
#include "store.h"

namespace acctsvc {

bool Store::put_report(const std::string& session_id, const std::string& report) {
    return db_->prepare("INSERT OR IGNORE INTO session_reports(session, report) VALUES(?, ?)")
        .bind(session_id)
        .bind(report)
        .run();
}

Row<std::string> Store::report(const std::string& session_id) {
    auto s = db_->prepare("SELECT report FROM session_reports WHERE session = ?");
    if (!s.bind(session_id).step()) return {s.failed(), std::nullopt};
    return {false, s.text(0)};
}

bool Store::put_host_ticket(const std::string& hash, const std::string& session_id) {
    return db_->prepare("INSERT OR REPLACE INTO host_tickets(hash, session) VALUES(?, ?)")
        .bind(hash)
        .bind(session_id)
        .run();
}

Row<std::string> Store::host_ticket_session(const std::string& hash) {
    auto s = db_->prepare("SELECT session FROM host_tickets WHERE hash = ?");
    if (!s.bind(hash).step()) return {s.failed(), std::nullopt};
    return {false, s.text(0)};
}

bool Store::put_abuse(const std::string& reporter, const std::vector<uint8_t>& host_ticket,
                      const std::optional<std::string>& claimed, int64_t created_s) {
    return db_
        ->prepare(
            "INSERT INTO abuse_reports(reporter, host_ticket, claimed, has_claimed, created) "
            "VALUES(?, ?, ?, ?, ?)")
        .bind(reporter)
        .bind(host_ticket)
        .bind(claimed.value_or(""))
        .bind(int64_t{claimed.has_value()})
        .bind(created_s)
        .run();
}

std::vector<Store::Abuse> Store::abuse_reports() {
    std::vector<Abuse> out;
    auto s = db_->prepare(
        "SELECT reporter, host_ticket, claimed, has_claimed FROM abuse_reports ORDER BY rowid");
    while (s.step()) {
        Abuse a{s.text(0), s.blob(1), std::nullopt};
        if (s.integer(3) != 0) a.claimed = s.text(2);
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace acctsvc
