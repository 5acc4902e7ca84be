// The input and output lines of `halvane-binding run`.
#include "run_lines.h"

#include "account/secrets.h"
#include "account/strict_json.h"

namespace tool {
namespace {

using nlohmann::json;

// Texts of the parsed line are overwritten before it goes: a password may be among them.
void wipe_texts(json& value) {
    if (value.is_string()) {
        account::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        // An object yields its member values here, so nested objects and arrays are reached alike;
        // numbers, booleans and null hold no text and are passed over.
        for (auto& member : value) wipe_texts(member);
    }
}

json refused(const json& reply, const json& seq, const char* error) {
    json out = {{"reply", reply}, {"error", error}};
    if (!seq.is_null()) out["seq"] = seq;
    return out;
}

}  // namespace

ReadLine read_line(std::string_view line) {
    auto parsed = account::json_text::parse_strict(std::string(line));
    if (!parsed || !parsed->is_object()) return {std::nullopt, refused(nullptr, nullptr, "bad-request")};
    json& request = *parsed;
    // A copy of its own, of whatever JSON type was sent, so it outlives the wipe of request below;
    // a missing seq reads as null and is left out of the reply.
    const json seq = request.value("seq", json());
    const auto cmd = request.find("cmd");
    const auto window = request.find("window");
    ReadLine out;
    if (cmd == request.end() || !cmd->is_string() ||
        (window != request.end() && !window->is_string())) {
        out.refusal = refused(nullptr, seq, "bad-request");
    } else if (request.contains("args") && !request["args"].is_object()) {
        // cmd is known to be text by now, so the refusal can name it. An "args" given as null is
        // not an object and is refused too.
        out.refusal = refused(*cmd, seq, "bad-args");
    } else {
        InLine in;
        in.cmd = cmd->get<std::string>();
        if (window != request.end()) in.window = window->get<std::string>();
        in.seq = seq;
        // Built anew, so seq and window stay out of it: {"cmd":"x","seq":4} gives cmd "x" with
        // empty args.
        json message = {{"cmd", in.cmd}, {"args", request.value("args", json::object())}};
        in.message = message.dump();
        wipe_texts(message);
        out.command = std::move(in);
    }
    // Must stay last: cmd and window point into request, and both the command and the refusals
    // above copy from it.
    wipe_texts(request);
    return out;
}

json reply_line(const InLine& in, std::string_view answer_text) {
    // With exceptions off, unreadable text becomes a discarded value, which is not an object and
    // so ends as "bad-reply".
    const json answer = json::parse(answer_text, nullptr, false);
    json out = {{"reply", in.cmd}};
    if (!in.seq.is_null()) out["seq"] = in.seq;
    if (answer.is_object() && answer.value("ok", false))
        out["ok"] = answer.value("value", json());
    else
        out["error"] = answer.is_object() ? answer.value("error", json()) : json("bad-reply");
    return out;
}

std::optional<json> delivered_line(std::string_view text, std::string_view label) {
    const json m = json::parse(text, nullptr, false);
    if (!m.is_object()) return std::nullopt;
    const std::string kind = m.value("kind", "");
    if (kind == "event" && label == "main")
        return json{{"event", m.value("event", "")}, {"payload", m.value("payload", json())}};
    if (kind == "event") {
        return json{{"window_event", m.value("event", "")},
                    {"window", label},
                    {"payload", m.value("payload", json())}};
    }
    if (kind != "channel") return std::nullopt;
    // The end mark is looked at first, so a text with both "end": true and a "message" gives only
    // the end line.
    if (m.value("end", false)) return json{{"channel", m.value("id", json())}, {"end", true}};
    return json{{"channel", m.value("id", json())}, {"message", m.value("message", json())}};
}

}  // namespace tool
