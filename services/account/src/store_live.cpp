// The store's rows for live marks and pictures: the devices' names, the sealed pictures.
#include "store.h"

namespace acctsvc {

Row<Device> Store::device(const std::string& account_id, const std::string& thumbprint) {
    auto s = db_->prepare(
        "SELECT name, platform, wrap_key FROM devices WHERE account = ? AND thumbprint = ?");
    if (!s.bind(account_id).bind(thumbprint).step()) return {s.failed(), std::nullopt};
    return {false, Device{s.text(0), s.text(1), s.blob(2)}};
}

Row<std::vector<uint8_t>> Store::picture(const std::string& account_id, const std::string& slot) {
    auto s = db_->prepare("SELECT blob FROM pictures WHERE account = ? AND slot = ?");
    if (!s.bind(account_id).bind(slot).step()) return {s.failed(), std::nullopt};
    return {false, s.blob(0)};
}

bool Store::put_picture(const std::string& account_id, const std::string& slot,
                        const std::vector<uint8_t>& sealed) {
    return db_->prepare("INSERT OR REPLACE INTO pictures(account, slot, blob) VALUES(?,?,?)")
        .bind(account_id)
        .bind(slot)
        .bind(sealed)
        .run();
}

bool Store::remove_picture(const std::string& account_id, const std::string& slot) {
    return db_->prepare("DELETE FROM pictures WHERE account = ? AND slot = ?")
        .bind(account_id)
        .bind(slot)
        .run();
}

}  // namespace acctsvc
