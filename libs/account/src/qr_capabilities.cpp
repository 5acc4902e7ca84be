// The QR capability probe: one plain GET of its own, without token or proof, under the
// transport's rule for which bases may be spoken to.
#include "account/api.h"
#include "account/qr.h"
#include "plain_get.h"

namespace account::qr {

Result<Capabilities, Failure> capabilities(std::string_view base, std::string_view user_agent) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = base.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return Capabilities{false, false, 60};
    const std::string trimmed =
        api::trim_base(base.substr(first, base.find_last_not_of(kBlanks) - first + 1));
    if (trimmed.empty()) return Capabilities{false, false, 60};
    if (!api::allowed_base(trimmed)) return Failure(failure::kDamaged);
    const auto reply = detail::plain_get(trimmed + "/v1/auth/qr/capabilities", user_agent);
    if (!reply) return Failure(failure::kNetwork);
    if (reply->status < 200 || reply->status > 299) return Failure("unavailable");
    auto read = Capabilities::read(reply->body);
    if (!read) return Failure(failure::kNetwork);
    return *read;
}

}  // namespace account::qr
