// The host's status, agent and session callbacks, on the engine thread with its endpoint lock
// held: each changes the host's state under inner and publishes the status.
#include "engine/native/host_callbacks.h"

#include <cstring>

#include "base/utf8.h"
#include "engine/native/host_session.h"
#include "engine/native/log.h"
#include "view/dial.h"

namespace engine {
namespace {

// Turns the native host's reports into changes of the HostShared passed as user data. Each
// callback marks its thread through InCallback, does nothing once the host has stopped running,
// and passes text through text_of, which maps null to empty and repairs invalid UTF-8. Status and
// agent reports change fields in short scopes under inner and then call publish_status after
// releasing it; session reports go to session_started and session_ended.
thread_local int t_callback_depth = 0;

// A counter and not a flag, so that a callback nested in another on the same thread leaves
// in_host_callback() true until the outer one returns. Copying is deleted because a copy would
// lower the depth a second time.
struct InCallback {
    InCallback() { ++t_callback_depth; }
    ~InCallback() { --t_callback_depth; }
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;
};

std::string text_of(const char* text) {
    return text ? base::lossy_utf8(text) : std::string();
}

std::string digits_of(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

// The byte length of the white-space character at text[at], or 0. Every character with the
// Unicode White_Space property counts; the text is valid UTF-8.
size_t space_at(std::string_view text, size_t at) {
    // Reads past the end give 0, which matches none of the tests below, so a character cut off at
    // the end is not taken for white space.
    const auto b = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned c0 = b(0), c1 = b(1), c2 = b(2);
    if ((c0 >= 0x09 && c0 <= 0x0d) || c0 == 0x20) return 1;
    if (c0 == 0xc2 && (c1 == 0x85 || c1 == 0xa0)) return 2;
    if (c0 == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;
    if (c0 == 0xe2 && c1 == 0x80 &&
        ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))
        return 3;
    if (c0 == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;
    if (c0 == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;
    return 0;
}

// Splits at runs of white space without producing empty pieces: " 12  34" gives "12" and "34".
// Stepping by single bytes inside a word is fine, since continuation bytes never equal the lead
// bytes space_at looks for. The views point into text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0, at = 0;
    while (at < text.size()) {
        if (const size_t n = space_at(text, at)) {
            if (at > start) out.push_back(text.substr(start, at - start));
            at += n;
            start = at;
        } else {
            ++at;
        }
    }
    if (at > start) out.push_back(text.substr(start, at - start));
    return out;
}

void went_away(HostShared& shared, const std::string& text) {
    std::optional<std::string> req;
    {
        auto in = shared.inner.lock();
        in->head_request.reset();
        in->viewer.ticket.clear();
        in->viewer.identity.reset();
        // Taking the request id and clearing it is one step under the lock, so a second report
        // finds none and "gone" is emitted once per request. The emit itself comes after the lock
        // is released.
        req = std::exchange(in->head_req, std::nullopt);
    }
    if (req) {
        // The reason hangs on the wording of the report: a text containing this word gives
        // "timeout", every other text "cancelled". The word must stay in step with what the native
        // host sends.
        const bool timeout = text.find("истекло") != std::string::npos;
        shared.app.emit(
            "engine-incoming",
            {{"type", "gone"}, {"req", *req}, {"reason", timeout ? "timeout" : "cancelled"}});
    }
}

bool registered(HostShared& shared, const std::string& text) {
    {
        auto in = shared.inner.lock();
        in->online = true;
        // A text without digits leaves the permanent id held so far in place.
        if (std::string id = digits_of(text); !id.empty()) in->permanent_id = std::move(id);
    }
    // True asks the caller to fetch keys. The key list is looked at after inner is released, so
    // the two locks are not nested here.
    return shared.keys.lock()->empty();
}

}  // namespace

bool in_host_callback() {
    return t_callback_depth > 0;
}

AliasReport read_alias_report(std::string_view text) {
    const auto parts = pieces(text);
    AliasReport r;
    const std::string alias = parts.empty() ? std::string() : digits_of(parts[0]);
    // Milliseconds of the rotation; 0 stands for none.
    const uint64_t ms = parts.size() > 1 ? decimal_u64(parts[1]).value_or(0) : 0;
    // An alias of zeros alone counts as none, just like an empty one: "000" leaves the address
    // empty and rotates unset.
    if (alias.find_first_not_of('0') != std::string::npos) {
        r.address = alias;
        r.rotates = ms != 0;
    }
    // Rounded up to whole seconds, so the time given is never before the rotation: 1500 ms becomes
    // second 2, and 2000 ms stays second 2.
    if (ms != 0) r.rotates_at = dial::iso_utc(ms / 1000 + (ms % 1000 != 0 ? 1 : 0));
    return r;
}

void publish_status(HostShared& shared) {
    if (!shared.running.load()) return;
    // The status is built before the host lock is taken, so that lock covers only the check and
    // the emit.
    const nlohmann::json status = to_json(shared.status());
    // Held while emitting, so that a stop that has cleared the context sees no later event.
    auto native = shared.host.lock();
    if (*native == nullptr) return;
    shared.app.emit("engine-host", status);
}

void host_status(void* user, uint32_t code, const char* raw) {
    InCallback in;
    auto& shared = *static_cast<HostShared*>(user);
    if (!shared.running.load()) return;
    const std::string text = text_of(raw);
    switch (code) {
        case 1:
            if (registered(shared, text)) shared.fetch_keys();
            break;
        case 2:
            shared.inner.lock()->online = false;
            break;
        case 11:
            went_away(shared, text);
            break;
        case 12: {
            AliasReport r = read_alias_report(text);
            // The text is parsed before the lock is taken, and the three fields change together
            // under it. The braces of the case release it before publish_status runs.
            auto inner = shared.inner.lock();
            inner->address = std::move(r.address);
            inner->address_rotates = r.rotates;
            inner->address_rotates_at = std::move(r.rotates_at);
            break;
        }
        default:
            // Returns instead of breaking, so a code that changes nothing publishes nothing
            // either.
            return;
    }
    publish_status(shared);
}

void host_agent(void* user, const char* name) {
    InCallback in;
    auto& shared = *static_cast<HostShared*>(user);
    if (!shared.running.load()) return;
    const std::string agent = text_of(name);
    {
        auto inner = shared.inner.lock();
        // Without a session there is nowhere to keep the name, so it is dropped; the status is
        // published all the same.
        if (inner->session) (*inner->session)["agent_name"] = agent;
    }
    publish_status(shared);
}

void host_session(void* user, int32_t up) {
    InCallback in;
    auto& shared = *static_cast<HostShared*>(user);
    if (!shared.running.load()) return;
    if (up != 0) {
        session_started(shared);
    } else {
        session_ended(shared);
    }
}

}  // namespace engine
