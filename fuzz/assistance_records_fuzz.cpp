// The readers of remote help's service replies; the first byte picks the reader, the rest is the
// reply. Invariants: a reply that reads is one JSON object, and the checks that follow a read never
// fault on what it holds.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/assistance.h"
#include "fuzz_support.h"

namespace {

namespace as = account::assistance;

// Every reply that reads is a JSON object that the plain reader takes too.
void readable_object(std::string_view text) {
    const auto plain = nlohmann::json::parse(text, nullptr, false);
    CHECK(plain.is_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool read = false;
    switch (data[0] % 10) {
        case 0:
            read = as::Capabilities::read(text).ok();
            break;
        case 1:
            read = as::Created::read(text).ok();
            break;
        case 2:
            read = as::StatusWire::read(text).ok();
            break;
        case 3: {
            auto preview = as::PreviewWire::read(text);
            read = preview.ok();
            if (read) (void)as::valid_name_platform(preview.value().name, preview.value().platform);
            break;
        }
        case 4: {
            auto located = as::LocatedWire::read(text);
            read = located.ok();
            if (read) (void)as::unhex32(located.value().pair.secret.text());
            break;
        }
        case 5: {
            base::ManualClock clock;
            auto ready = as::ReadyWire::read(text);
            read = ready.ok();
            if (read) (void)as::ReadyWire::validate(ready.value(), "id", "claim", ready.value().expires_at, clock);
            break;
        }
        case 6: {
            auto admission = as::AdmissionWire::read(text);
            read = admission.ok();
            if (read) {
                (void)as::admission_message(admission.value(), "https://acct.example");
                (void)as::verify_admission(admission.value(), "https://acct.example", {}, 1, {}, 0);
            }
            break;
        }
        case 7:
            read = as::ReportAck::read(text).ok();
            break;
        case 8: {
            auto keys = as::Keys::read(text);
            read = keys.ok();
            if (read && keys.value().keys)
                for (const auto& ca : *keys.value().keys) (void)as::unhex8(ca.kid);
            break;
        }
        default: {
            const auto value = nlohmann::json::parse(text, nullptr, false);
            if (!value.is_discarded()) (void)as::PairArg::read(value);
            (void)as::origin(text);
            break;
        }
    }
    if (read) readable_object(text);
    return 0;
}
