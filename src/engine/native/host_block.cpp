// The block that a decline carries out, and the complaint sent about the blocked viewer.
#include "engine/native/host_block.h"

#include <boost/asio/post.hpp>

#include "base/base64.h"
#include "engine/native/log.h"
#include "engine/native/services.h"

namespace engine {

void HostShared::block(Blocking blocking) {
    const std::string key = blocking.block.key;
    inner.lock()->blocks.add(std::move(blocking.block));
    save_blocks();
    this->blocking();
    if (inner.lock()->pairs.remove_key(key)) {
        save_pairs();
        addressing();
    }
    if (blocking.report && services && services->runtime) {
        boost::asio::post(services->runtime, [this, report = std::move(*blocking.report), key] {
            run_report(*this, report, key);
        });
    }
    app.emit("engine-blocked", nullptr);
}

void run_report(HostShared& shared, const Blocking::Report& report, const std::string& key) {
    auto client = shared.services ? shared.services->client() : nullptr;
    if (!client) return;
    nlohmann::json body = {{"host_ticket", base::to_base64(report.host_ticket)}};
    if (report.claimed) body["claimed"] = *report.claimed;
    // authed_empty binds the call to the identity generation current when it starts and answers
    // that generation's failure when the identity changed before the reply.
    if (auto failed = client->authed_empty("POST", "/v1/abuse", &body)) {
        log_as(kAppTag, fill("the complaint did not reach the service: {}", {failed->code}));
        return;
    }
    bool found = false;
    {
        auto in = shared.inner.lock();
        found = in->blocks.mark_reported(key);
    }
    if (!found) return;
    shared.save_blocks();
    shared.app.emit("engine-blocked", nullptr);
}

}  // namespace engine
