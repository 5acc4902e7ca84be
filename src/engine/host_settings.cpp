// The host settings file: its text both ways, its read at host start, and the host's save.
#include "engine/host_settings.h"

#include <mutex>

#include "engine/native/log.h"
#include "engine/native/state.h"
#include "engine/native/store_write.h"
#include "engine/store_json.h"
#include "mcp/names.h"

namespace engine::host_settings {
namespace {

using store_json::Json;

// Starts from a fresh Read, so values taken from the text before the problem was found are
// dropped. Only accept_requests departs from the defaults.
Read damaged(std::string_view text, std::string error) {
    Read r;
    r.settings.accept_requests = false;
    r.found = Found::damaged;
    r.error = std::move(error);
    r.text = std::string(text);
    return r;
}

// The member's problem, or empty when it is absent or well formed.
std::string known_viewers_of(const Json& o, std::vector<std::string>& out) {
    const auto it = o.find("known_viewers");
    if (it == o.end()) return {};
    if (!it->is_array()) return "known_viewers is not a list";
    for (const auto& v : *it) {
        if (!v.is_string()) return "known_viewers holds something other than a text";
        // Entries before a bad one have already been appended when the problem is returned. That
        // does no harm because from_text then answers with damaged(), which discards them.
        out.push_back(v.get<std::string>());
    }
    return {};
}

// Returns the problem, or an empty string when there is none. An absent member leaves out at its
// default, and the message names the member without quoting its value.
std::string flag_of(const Json& o, const char* name, bool& out) {
    const auto it = o.find(name);
    if (it == o.end()) return {};
    if (!it->is_boolean()) return std::string(name) + " is not true or false";
    out = it->get<bool>();
    return {};
}

}  // namespace

Read from_text(std::string_view text) {
    const auto value = store_json::parse(text);
    if (!value) return damaged(text, "not JSON, or a member given twice");
    if (!value->is_object()) return damaged(text, "not a JSON object");
    // flag_of would accept an absent member and leave the default of true. Without this test an
    // object such as {} would switch requests on.
    if (!value->contains("accept_requests")) return damaged(text, "accept_requests is missing");
    Read r;
    r.found = Found::read;
    // The braced list runs all three readers, left to right, before the loop looks at any result.
    // The first problem in that order is the one reported.
    for (auto problem : {flag_of(*value, "accept_requests", r.settings.accept_requests),
                         flag_of(*value, "allow_agents", r.settings.allow_agents),
                         known_viewers_of(*value, r.settings.known_viewers)}) {
        if (!problem.empty()) return damaged(text, problem);
    }
    // A null counts as absent. Any text is kept as it stands, known or not, and rotating() decides
    // later what it means.
    if (const auto it = value->find("address_mode"); it != value->end() && !it->is_null()) {
        if (!it->is_string()) return damaged(text, "address_mode is not a text");
        r.settings.address_mode = it->get<std::string>();
    }
    return r;
}

std::string to_text(const Settings& s) {
    store_json::Ordered o = {{"accept_requests", s.accept_requests},
                             {"known_viewers", s.known_viewers}};
    // An unset mode is left out, not written as null. The position matters for the fixed member
    // order: after known_viewers, before allow_agents.
    if (s.address_mode) o["address_mode"] = *s.address_mode;
    o["allow_agents"] = s.allow_agents;
    return store_json::dump(o);
}

Read read_file(const std::string& folder) {
    return read_path(folder + "/" + std::string(kFileName));
}

Read read_path(const std::string& path) {
    // save_settings takes the lock for its path in the same way, so a read does not overlap a save
    // made under the same path.
    std::lock_guard hold(store_lock(path));
    const StoreText file = read_store(path);
    // A missing file is the normal first start: plain defaults, with requests on and nothing
    // logged.
    if (file.state == StoreText::State::missing) return {};
    if (file.state == StoreText::State::unreadable) {
        Read r;
        r.settings.accept_requests = false;
        r.found = Found::unreadable;
        r.error = file.error;
        log_as(kAppTag,
               fill("settings unreadable ({}): requests off until switched on", {r.error}));
        return r;
    }
    Read r = from_text(file.bytes);
    if (r.found == Found::damaged) {
        log_as(kAppTag, fill("settings damaged ({}): requests off until switched on", {r.error}));
    }
    return r;
}

bool rotating(const Settings& s, std::string_view app_id) {
    // An unset optional equals neither text, so it falls through to the application id, as does an
    // unknown text such as "Fixed".
    if (s.address_mode == "fixed") return false;
    if (s.address_mode == "rotating") return true;
    return !app_id.ends_with(".agent");
}

Settings as_saved(Settings settings, std::string_view app_id) {
    // With an id ending in ".agent", a stored "sometimes" becomes "fixed". An unset mode stays
    // unset, so the rule by application id goes on deciding at later starts.
    if (settings.address_mode)
        settings.address_mode = rotating(settings, app_id) ? "rotating" : "fixed";
    return settings;
}

}  // namespace engine::host_settings

namespace engine {

// An empty result means either saved or nothing to save: a remote-help host and a host without a
// native handle both return it without writing.
std::optional<std::string> HostShared::save_settings() {
    if (assistance) return std::nullopt;
    const std::string path = folder + "/" + std::string(host_settings::kFileName);
    // Taken before the state is copied and held through the write. Otherwise two saves could
    // overlap and the older copy could land last.
    std::lock_guard store(store_lock(path));
    host_settings::Settings copy;
    {
        // The state locks cover only the copying and are released before the file is written, so
        // slow storage does not hold up their other users.
        auto in = inner.lock();
        auto native = host.lock();
        if (*native == nullptr) return std::nullopt;
        copy.accept_requests = in->accept_requests;
        copy.known_viewers = in->known_viewers;
        copy.allow_agents = in->allow_agents;
        if (in->address_mode_set) copy.address_mode = in->rotating ? "rotating" : "fixed";
    }
    auto error = write_whole(path, host_settings::to_text(copy));
    // Stored on both outcomes, so a successful save clears the mark left by an earlier failure.
    settings_unsaved.store(error.has_value());
    if (error) log_as(kAppTag, fill("settings not saved: {}", {*error}));
    return error;
}

}  // namespace engine
