// The payloads of "engine-incoming" and of the request window.
#include "engine/incoming/events.h"

#include <array>

namespace engine::incoming {

// Builds the JSON objects that announce a request's arrival, change and departure, and the one the
// request window shows. Each function depends only on its arguments and sends nothing itself.
// Departure codes become texts through a table indexed by the code, so the order of its entries
// matters.
std::string_view reason_text(uint32_t code) {
    static constexpr std::array<std::string_view, 7> kReasons = {
        "answered", "declined", "cancelled", "cancelled", "timeout", "busy", "activation-failed"};
    return code < kReasons.size() ? kReasons[code] : "cancelled";
}

nlohmann::json arrival_event(const nlohmann::json& request, bool window) {
    return {{"type", "incoming"}, {"request", request}, {"window", window}};
}

nlohmann::json update_event(nlohmann::json request) {
    return {{"type", "update"}, {"request", std::move(request)}};
}

nlohmann::json gone_event(std::string_view req, std::string_view reason) {
    return {{"type", "gone"}, {"req", req}, {"reason", reason}};
}

nlohmann::json window_payload(const Pending& head, bool rotating, size_t queued) {
    // The request is copied, so the payload outlives the head it came from. deadline_at is null,
    // not left out, when the head has none.
    return {{"request", head.request},
            {"rotating", rotating},
            {"received_at", head.received_at},
            {"deadline_at", head.deadline_at ? nlohmann::json(*head.deadline_at) : nullptr},
            {"queued", queued}};
}

}  // namespace engine::incoming
