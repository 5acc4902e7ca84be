/*
 * Builds the JSON replies, where ok tells success from failure and optional details appear only
 * when the failure has them.
 */
#include "account/reply.h"

namespace account::reply {

nlohmann::json fail(Failure failure) {
    nlohmann::json out = nlohmann::json::object();
    out["ok"] = false;
    out["error"] = std::move(failure.code);
    if (failure.retry_after) out["retryAfterS"] = *failure.retry_after;
    if (failure.version) out["version"] = *failure.version;
    if (failure.device) out["device"] = std::move(*failure.device);
    return out;
}

nlohmann::json success(nlohmann::json result) {
    // A result that is not an object is dropped, so done gives just {"ok":true}. Setting ok last
    // overrides a member of that name.
    nlohmann::json out = result.is_object() ? std::move(result) : nlohmann::json::object();
    out["ok"] = true;
    return out;
}

nlohmann::json done() { return success(nullptr); }

std::string text(const nlohmann::json& reply) {
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace account::reply
