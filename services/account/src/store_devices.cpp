// The account's devices as listed: their ids, first and last sight, and their removal.
#include "service_util.h"
#include "store.h"

namespace acctsvc {

bool Store::touch_device(const std::string& account_id, const std::string& thumbprint,
                         int64_t now_s) {
    return db_->prepare(
                  "INSERT OR IGNORE INTO device_ids(account, thumbprint, id, created, last_seen) "
                  "VALUES(?,?,?,?,?)")
               .bind(account_id)
               .bind(thumbprint)
               .bind(util::random_uuid())
               .bind(now_s)
               .bind(now_s)
               .run() &&
           db_->prepare("UPDATE device_ids SET last_seen = ? WHERE account = ? AND thumbprint = ?")
               .bind(now_s)
               .bind(account_id)
               .bind(thumbprint)
               .run();
}

std::optional<std::vector<DeviceRow>> Store::devices_of(const std::string& account_id,
                                                        int64_t now_s) {
    std::vector<std::string> unnamed;
    {
        auto s = db_->prepare(
            "SELECT d.thumbprint FROM devices d LEFT JOIN device_ids i ON i.account = d.account "
            "AND i.thumbprint = d.thumbprint WHERE d.account = ? AND i.id IS NULL ORDER BY "
            "d.rowid");
        s.bind(account_id);
        while (s.step()) unnamed.push_back(s.text(0));
        if (s.failed()) return std::nullopt;
    }
    for (const std::string& thumbprint : unnamed) {
        if (!touch_device(account_id, thumbprint, now_s)) return std::nullopt;
    }
    auto s = db_->prepare(
        "SELECT i.id, d.thumbprint, d.name, d.platform, d.wrap_key, i.created, i.last_seen, "
        "c.thumbprint IS NOT NULL FROM devices d JOIN device_ids i ON i.account = d.account AND "
        "i.thumbprint = d.thumbprint LEFT JOIN book_copies c ON c.account = d.account AND "
        "c.thumbprint = d.thumbprint WHERE d.account = ? ORDER BY i.created, i.rowid");
    s.bind(account_id);
    std::vector<DeviceRow> out;
    while (s.step()) {
        out.push_back({s.text(0), s.text(1), Device{s.text(2), s.text(3), s.blob(4)}, s.integer(5),
                       s.integer(6), s.integer(7) != 0});
    }
    if (s.failed()) return std::nullopt;
    return out;
}

bool Store::remove_device(const std::string& account_id, const std::string& thumbprint) {
    if (!db_->exec("BEGIN")) return false;
    bool ok = true;
    for (const char* sql : {"DELETE FROM devices WHERE account = ? AND thumbprint = ?",
                            "DELETE FROM device_ids WHERE account = ? AND thumbprint = ?",
                            "DELETE FROM tokens WHERE account = ? AND thumbprint = ?",
                            "DELETE FROM book_copies WHERE account = ? AND thumbprint = ?"}) {
        ok = ok && db_->prepare(sql).bind(account_id).bind(thumbprint).run();
    }
    if (!ok) {
        (void)db_->exec("ROLLBACK");
        return false;
    }
    return db_->exec("COMMIT");
}

}  // namespace acctsvc
