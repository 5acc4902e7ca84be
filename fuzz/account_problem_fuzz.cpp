// The service's problem replies and the reply objects made from them. Invariants: a problem read
// from any text, written back as a reply and read again as a problem with the reply's member
// names, gives the same fields; the failure of a 4xx reply carries exactly the problem's fields.
#include <cstdint>
#include <string>
#include <string_view>

#include "account/problem.h"
#include "account/reply.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto problem = account::api::read_problem(text);
    const account::Failure failure = account::api::problem(409, text);
    CHECK(account::api::problem(503, text).code == "network");
    if (!problem) {
        CHECK(failure.code == "network" && !failure.retry_after && !failure.version && !failure.device);
        return 0;
    }
    CHECK(failure.code == problem->type && failure.retry_after == problem->retry_after &&
          failure.version == problem->current_version && failure.device == problem->device);

    const auto reply = account::reply::fail(failure);
    const std::string written = account::reply::text(reply);
    const auto reread = account::json_text::parse_strict(written);
    CHECK(reread && reread->is_object() && (*reread)["ok"] == false);
    // The same fields under the problem's names read back identically.
    nlohmann::json as_problem = {{"type", (*reread)["error"]}};
    if (reread->contains("retryAfterS")) as_problem["retry_after"] = (*reread)["retryAfterS"];
    if (reread->contains("version")) as_problem["current_version"] = (*reread)["version"];
    if (reread->contains("device")) as_problem["device"] = (*reread)["device"];
    const auto again = account::api::read_problem(
        as_problem.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    CHECK(again && again->type == problem->type && again->retry_after == problem->retry_after &&
          again->current_version == problem->current_version && again->device == problem->device);
    return 0;
}
