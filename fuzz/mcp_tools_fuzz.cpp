// The agent tools' readers on any JSON: an action read from one form reads the same from the other form,
// a refused call is a well-formed "bad_request" result, and every message and quote stays valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/quote.h"
#include "mcp/tools/action.h"
#include "mcp/tools/args.h"
#include "mcp/tools/check.h"

namespace {

using nlohmann::json;
using namespace mcp::tools;

#define CHECK(cond) do { if (!(cond)) std::abort(); } while (0)

void check_utf8(const std::string& s) {
    try {
        (void)json(s).dump();
    } catch (const json::exception&) {
        CHECK(false);
    }
}

// The same action in the other form: object <-> array by the kind's field positions.
json other_form(const json& v, const Action& a) {
    const auto keys = field_keys(a.kind);
    if (v.is_object()) {
        json arr = json::array({v.at("action")});
        for (auto k : keys) {
            const auto it = v.find(std::string(k));
            arr.push_back(it == v.end() ? json(nullptr) : *it);
        }
        return arr;
    }
    json obj = {{"action", v.at(0)}};
    for (std::size_t i = 0; i < keys.size(); ++i) obj[std::string(keys[i])] = v.at(i + 1);
    return obj;
}

void actions(const json& v) {
    const ActionRead r = read_action(v);
    if (!r.action) {
        CHECK(!r.fault.empty());
        check_utf8(r.fault);
        return;
    }
    const ActionRead again = read_action(other_form(v, *r.action));
    CHECK(again.action && *again.action == *r.action);
}

template <class R>
void args(const json& v) {
    const Parsed<R> p = parse<R>(v);
    if (p.args) return;
    CHECK(p.failed.size() == 3 && p.failed["isError"] == true);
    const std::string text = p.failed["content"][0]["text"];
    CHECK(text.rfind("bad_request: ", 0) == 0);
    CHECK(p.failed["structuredContent"]["message"] == text.substr(13));
    check_utf8(text);
}

void act_call(const json& v) {
    args<ActArgs>(v);
    const Parsed<ActArgs> p = parse<ActArgs>(v);
    if (!p.args) return;
    if (const auto m = check_act(*p.args)) CHECK(m->rfind("1 to 50 actions", 0) == 0 || m->rfind("action ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_utf8(mcp::quoted(bytes));
    const json v = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return 0;
    actions(v);
    if (v.is_array()) {
        for (const auto& e : v) actions(e);
    }
    act_call(v);
    act_call(json{{"session", "s"}, {"actions", v}});
    args<OpenArgs>(v);
    args<SessionArg>(v);
    args<UploadArgs>(v);
    args<DownloadArgs>(v);
    return 0;
}
