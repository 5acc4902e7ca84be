// Live marks and computer pictures. Both are named by opaque slots derived from the book key:
// the service never learns which computer a mark or a picture belongs to, and keeps pictures
// only sealed.
#include "account/pictures.h"
#include "service.h"

namespace acctsvc {
namespace {

using nlohmann::json;

// Exactly n lower-case hex digits.
bool lower_hex(const std::string& text, size_t n) {
    if (text.size() != n) return false;
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The lease of a hold or release body, and its agent flag; none when a member breaks its rule.
struct LeaseBody {
    std::string lease;
    bool agent = false;
};
std::optional<LeaseBody> lease_body(const json& body, bool with_agent) {
    LeaseBody out;
    const auto lease = body.find("lease");
    if (lease == body.end() || !lease->is_string()) return std::nullopt;
    out.lease = lease->get<std::string>();
    if (!lower_hex(out.lease, 16)) return std::nullopt;
    if (const auto agent = body.find("agent"); with_agent && agent != body.end()) {
        if (!agent->is_boolean()) return std::nullopt;
        out.agent = agent->get<bool>();
    }
    return out;
}

HttpReply internal() {
    return problem_reply(500, "internal");
}

}  // namespace

HttpReply Service::live_put(const Caller& caller, const json& body, uint64_t now_s) {
    const auto asked = lease_body(body, true);
    if (!lower_hex(caller.param, 32) || !asked) return problem_reply(400, "bad-request");
    const auto device = store_.device(caller.token->account_id, caller.thumbprint);
    if (device.failed) return internal();
    LiveDevice holder{caller.thumbprint, device.value ? device.value->name : "",
                      device.value ? device.value->platform : ""};
    const json before = live_marks_of(caller, now_s);
    if (auto other = live_.hold(caller.token->account_id, caller.param, holder, asked->agent,
                                asked->lease, now_s)) {
        return problem_reply_with(409, json{{"type", "busy"}, {"device", *other}});
    }
    live_changed(caller, before, now_s);
    return empty_reply();
}

HttpReply Service::live_delete(const Caller& caller, const json& body, uint64_t now_s) {
    const auto asked = lease_body(body, false);
    if (!lower_hex(caller.param, 32) || !asked) return problem_reply(400, "bad-request");
    const json before = live_marks_of(caller, now_s);
    live_.release(caller.token->account_id, caller.param, asked->lease);
    live_changed(caller, before, now_s);
    return empty_reply();
}

json Service::live_marks_of(const Caller& caller, uint64_t now_s) {
    return json(account::live::to_json(live_.list(caller.token->account_id, caller.thumbprint, now_s)));
}

// A renewal that changes nothing tells no one; a new hold, a release, a lapse or a changed agent
// flag does.
void Service::live_changed(const Caller& caller, const json& before, uint64_t now_s) {
    if (live_marks_of(caller, now_s) != before) events_.publish(caller.token->account_id, event_block("live", "{}"));
}

HttpReply Service::live_get(const Caller& caller, const json&, uint64_t now_s) {
    const auto marks = live_.list(caller.token->account_id, caller.thumbprint, now_s);
    return json_reply(json(account::live::to_json(marks)));
}

HttpReply Service::picture_put(const Caller& caller, const json& body, uint64_t) {
    const auto sent = account::pictures::read_picture_body(body);
    if (!lower_hex(caller.param, 32) || !sent) return problem_reply(400, "bad-request");
    if (sent->blob.size() > account::pictures::kMaxSealedBytes) return problem_reply(413, "too-large");
    if (!store_.put_picture(caller.token->account_id, caller.param, sent->blob)) return internal();
    return empty_reply();
}

HttpReply Service::picture_get(const Caller& caller, const json&, uint64_t) {
    if (!lower_hex(caller.param, 32)) return problem_reply(400, "bad-request");
    const auto stored = store_.picture(caller.token->account_id, caller.param);
    if (stored.failed) return internal();
    if (!stored.value) return problem_reply(404, "not-found");
    return json_reply(json(account::pictures::to_json(account::pictures::PictureBody{*stored.value})));
}

HttpReply Service::picture_delete(const Caller& caller, const json&, uint64_t) {
    if (!lower_hex(caller.param, 32)) return problem_reply(400, "bad-request");
    if (!store_.remove_picture(caller.token->account_id, caller.param)) return internal();
    return empty_reply();
}

}  // namespace acctsvc
