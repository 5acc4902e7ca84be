// The store's QR sign-in requests.
#include "store.h"

namespace acctsvc {
namespace {
constexpr int64_t kKeepPastExpiryS = 3600;
}  // namespace

bool Store::put_qr(const std::string& challenge, const std::string& record, int64_t expires_s,
                   int64_t now_s) {
    if (!db_->prepare("DELETE FROM qr_requests WHERE expires < ?")
             .bind(now_s - kKeepPastExpiryS)
             .run())
        return false;
    return db_
        ->prepare("INSERT OR REPLACE INTO qr_requests(challenge, record, expires) VALUES(?, ?, ?)")
        .bind(challenge)
        .bind(record)
        .bind(expires_s)
        .run();
}

Row<std::string> Store::qr(const std::string& challenge) {
    auto s = db_->prepare("SELECT record FROM qr_requests WHERE challenge = ?");
    if (!s.bind(challenge).step()) return {s.failed(), std::nullopt};
    return {false, s.text(0)};
}

}  // namespace acctsvc
