// The arguments of the command that answers a request.
#include "engine/incoming/answer_args.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/dispatch/arg_text.h"

namespace engine::incoming {
namespace {

// Reads the command's JSON object into an AnswerArgs, checking req, accept, perms, remember and
// block in that order and returning at the first one that fails. Lookups go through member(),
// which lets the readers tell an absent key from a null or wrongly typed one, and each failure
// becomes an Error built from the command's name and a key. Nothing is kept between calls and no
// engine state is touched.
constexpr std::string_view kCommand = "engine_answer";
constexpr std::array<std::string_view, 6> kClaims = {"bank",     "government", "police",
                                                     "operator", "support",    "other"};

using app::dispatch::Expected;
using app::dispatch::mismatch;

Error bad(std::string_view key, std::string_view what) {
    return Error{app::dispatch::invalid_args(kCommand, key, what)};
}

// The member, or null when absent; a missing required one is reported by the caller.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    // The result points into the caller's JSON, so it is usable only while that object lives and
    // is not changed.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Error missing(std::string_view key) {
    return Error{app::dispatch::missing_key(kCommand, key)};
}

Result<BlockAnswer> read_block(const nlohmann::json& value) {
    // Whatever is wrong inside the block is reported under the key "block", with the inner field
    // named only in the message.
    if (!value.is_object()) return bad("block", mismatch(value, "struct BlockAnswer"));
    BlockAnswer block;
    const auto* report = member(value, "report");
    // report is required, and a null one fails the boolean check below; claimed may be absent or
    // null, which leaves it unset.
    if (report == nullptr) return bad("block", "missing field `report`");
    if (!report->is_boolean()) return bad("block", mismatch(*report, Expected::boolean));
    block.report = report->get<bool>();
    const auto* claimed = member(value, "claimed");
    if (claimed == nullptr || claimed->is_null()) return block;
    if (!claimed->is_string()) return bad("block", mismatch(*claimed, Expected::string));
    const auto& text = claimed->get_ref<const std::string&>();
    // The match is exact and case-sensitive: "police" passes, while "Police" or an empty text is
    // refused.
    if (std::ranges::find(kClaims, text) == kClaims.end()) {
        return bad("block", "unknown variant `" + text +
                                "`, expected one of `bank`, `government`, `police`, "
                                "`operator`, `support`, `other`");
    }
    block.claimed = text;
    return block;
}

Result<std::vector<std::string>> read_perms(const nlohmann::json* value) {
    if (value == nullptr) return missing("perms");
    if (!value->is_array()) return bad("perms", mismatch(*value, Expected::sequence));
    std::vector<std::string> perms;
    // One entry that is not a string refuses the whole list. An empty array is accepted, and
    // order, duplicates and unknown names are kept as they came.
    for (const auto& p : *value) {
        if (!p.is_string()) return bad("perms", mismatch(p, Expected::string));
        perms.push_back(p.get<std::string>());
    }
    return perms;
}

}  // namespace

Result<AnswerArgs> read_answer_args(const nlohmann::json& args) {
    // A value that is not an object has no key to blame, so the error names the first one that
    // would be read.
    if (!args.is_object()) return bad("req", mismatch(args, Expected::map));
    AnswerArgs out;
    const auto* req = member(args, "req");
    if (req == nullptr) return missing("req");
    if (!req->is_string()) return bad("req", mismatch(*req, Expected::string));
    out.req = req->get<std::string>();
    const auto* accept = member(args, "accept");
    if (accept == nullptr) return missing("accept");
    if (!accept->is_boolean()) return bad("accept", mismatch(*accept, Expected::boolean));
    out.accept = accept->get<bool>();
    auto perms = read_perms(member(args, "perms"));
    if (!perms) return Error{perms.error()};
    out.perms = std::move(perms).value();
    // Null counts as absent here, unlike for the three required members. An explicit false is
    // stored and stays distinct from no choice.
    if (const auto* remember = member(args, "remember"); remember && !remember->is_null()) {
        if (!remember->is_boolean()) return bad("remember", mismatch(*remember, Expected::boolean));
        out.remember = remember->get<bool>();
    }
    if (const auto* block = member(args, "block"); block && !block->is_null()) {
        auto read = read_block(*block);
        if (!read) return Error{read.error()};
        out.block = std::move(read).value();
    }
    return out;
}

}  // namespace engine::incoming
