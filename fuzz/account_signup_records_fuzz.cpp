// The replies of sign-up, reset, the authenticator and deletion, and the security log and
// notifications, as the client reads them. The first byte picks the reader. Invariants: a reader
// never throws; what the log and feed readers accept is written in the interface's form and
// reads back equal; a readable reply yields the members it requires.
#include <cstdint>
#include <string_view>

#include "account/security.h"
#include "account/signup.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

namespace {

using nlohmann::json;

bool same(const account::security::LogEvent& a, const account::security::LogEvent& b) {
    return a.id == b.id && a.kind == b.kind && a.at == b.at && a.ip == b.ip && a.device == b.device;
}
bool same(const account::security::Notification& a, const account::security::Notification& b) {
    return a.id == b.id && a.kind == b.kind && a.at == b.at && a.device == b.device;
}

template <typename T>
void round_trip(const std::optional<std::vector<T>>& list, const char* name,
                std::optional<std::vector<T>> (*read)(const json&)) {
    if (!list) return;
    const auto again = read(json{{name, json(account::security::to_json(*list))}});
    CHECK(again && again->size() == list->size());
    for (size_t i = 0; i < list->size(); ++i) CHECK(same((*again)[i], (*list)[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto value = account::json_text::parse_strict(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!value) return 0;
    switch (data[0] % 9) {
        case 0: {
            const auto started = account::signup::read_started(*value);
            if (started) CHECK(value->at("pending").is_string());
            break;
        }
        case 1: {
            const auto v = account::signup::read_verification(*value);
            if (v) CHECK(json(account::signup::to_json(*v)).size() == 3);
            break;
        }
        case 2: {
            const auto codes = account::signup::read_backup(*value);
            if (codes) CHECK(codes->size() == value->at("backup_codes").size());
            break;
        }
        case 3:
            (void)account::reset::read_started(*value);
            break;
        case 4:
            (void)account::reset::read_verified(*value);
            break;
        case 5: {
            const auto s = account::mfa::read_setup_started(*value);
            if (s)
                CHECK(json(account::mfa::to_json(
                          {s->pending, s->totp_secret, s->otpauth_uri}))["pending"] == s->pending);
            break;
        }
        case 6:
            (void)account::mfa::read_started(*value);
            break;
        case 7:
            round_trip(account::security::read_log(*value), "events", account::security::read_log);
            break;
        default:
            round_trip(account::security::read_feed(*value), "notifications",
                       account::security::read_feed);
            break;
    }
    return 0;
}
