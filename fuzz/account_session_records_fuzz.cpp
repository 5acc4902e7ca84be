// The service's session, live, picture and presence records as the client reads them (Ticket with
// its relays, the network keys, live Marks, PictureBody, PresenceTicket). Invariants: whatever
// reads is written again and reads back equal; of the network keys only usable ones come out.
#include <cstdint>
#include <string_view>

#include "account/live.h"
#include "account/pictures.h"
#include "account/presence_ticket.h"
#include "account/sessions.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

namespace {

// The written form of a record, read again as the service's text would be.
nlohmann::json again(const nlohmann::ordered_json& written) {
    return nlohmann::json::parse(written.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace s = account::sessions;
    const auto value = account::json_text::parse_strict(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    if (const auto ticket = s::read_ticket(*value)) {
        const auto back = s::read_ticket(again(s::to_json(*ticket)));
        CHECK(back && *back == *ticket);
    }
    if (const auto keys = s::read_network_keys(*value)) {
        const auto back = s::read_network_keys(again(s::to_json(*keys)));
        CHECK(back && *back == *keys);
        CHECK(!value->contains("keys") || value->at("keys").is_null() ||
              keys->size() <= value->at("keys").size());
    }
    if (const auto marks = account::live::read_marks(*value)) {
        const auto back = account::live::read_marks(again(account::live::to_json(*marks)));
        CHECK(back && *back == *marks);
    }
    if (const auto body = account::pictures::read_picture_body(*value)) {
        const auto back =
            account::pictures::read_picture_body(again(account::pictures::to_json(*body)));
        CHECK(back && back->blob == body->blob);
    }
    if (const auto ticket = account::presence::read_presence_ticket(*value)) {
        const auto back =
            account::presence::read_presence_ticket(again(account::presence::to_json(*ticket)));
        CHECK(back && back->ticket == ticket->ticket && back->expires_in == ticket->expires_in);
    }
    if (const auto report = s::read_report(*value)) {
        const auto back = s::read_report(again(s::to_json(*report)));
        CHECK(back && back->duration_s == report->duration_s && back->path == report->path &&
              back->connect_ms == report->connect_ms && back->app_version == report->app_version);
    }
    return 0;
}
