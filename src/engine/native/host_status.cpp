// The host status as the running host reads it, and the JSON of the host side's small records.
#include "engine/native/host_status.h"

#include <sodium.h>

#include <algorithm>

#include "desk/zh.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/state.h"

namespace engine {

using nlohmann::json;

// Reads the host's status from the running host's record and writes it, the permissions and the
// owner binding as JSON. HostShared::status gathers one HostStatus, partly under the inner lock;
// to_json turns a record into an object, and to_text is that object's dump. The binding holds a
// secret, so its bytes are overwritten in this destructor and in the temporary object to_text
// builds; sodium_memzero is used because the compiler may not drop it as a dead store.
OwnHostBinding::~OwnHostBinding() {
    sodium_memzero(secret.data(), secret.size());
}

json to_json(const Permissions& p) {
    return {{"screen_recording", p.screen_recording}, {"accessibility", p.accessibility}};
}

json to_json(const HostStatus& s) {
    json o = {{"address", s.address},
              {"address_mode", s.address_mode},
              {"address_rotates_at", nullptr},
              {"online", s.online},
              {"region", nullptr},
              {"rtt_ms", nullptr},
              {"incoming_mode", s.incoming_mode},
              {"accept_requests", s.accept_requests},
              {"allow_agents", s.allow_agents},
              {"permissions", to_json(s.permissions)}};
    // An empty optional leaves its key out, so a reader must test for the key. The exception is
    // address_rotates_at, already present as null above: a fixed address gives null there, while a
    // missing session gives no "session" key.
    if (s.assistance_id) o["assistance_id"] = *s.assistance_id;
    if (s.address_rotates_at) o["address_rotates_at"] = *s.address_rotates_at;
    if (s.session) o["session"] = *s.session;
    if (s.host_key) o["host_key"] = *s.host_key;
    if (s.permanent_id) o["permanent_id"] = *s.permanent_id;
    return o;
}

json to_json(const OwnHostBinding& b) {
    json o = {{"account_id", b.account_id},
              {"host_key", b.host_key},
              {"secret", b.secret},
              {"name", b.name},
              {"platform", b.platform}};
    if (b.incoming_mode) o["incoming_mode"] = *b.incoming_mode;
    if (b.access_facts) o["access_facts"] = *b.access_facts;
    return o;
}

std::string to_text(const HostStatus& s) {
    return to_json(s).dump();
}

std::string to_text(const Permissions& p) {
    return to_json(p).dump();
}

std::string to_text(const OwnHostBinding& b) {
    json o = to_json(b);
    std::string text = o.dump();
    // The object has its own copy of the secret, which the binding's destructor does not reach.
    // The text is dumped before this, so the wipe does not change it.
    sodium_memzero(o["secret"].get_ref<std::string&>().data(), b.secret.size());
    return text;
}

std::vector<std::string> default_host_permissions() {
    return {"view", "input", "clipboard", "files"};
}

std::vector<std::string> host_permissions(std::vector<std::string> rights) {
    const auto has = [&](std::string_view r) {
        return std::find(rights.begin(), rights.end(), r) != rights.end();
    };
    // A list with neither right comes back as it was. {"view", "files"} becomes {"view", "files",
    // "clipboard"}; a list with both passes the two checks below untouched.
    if (!has("clipboard") && !has("files")) return rights;
    if (!has("clipboard")) rights.emplace_back("clipboard");
    if (!has("files")) rights.emplace_back("files");
    return rights;
}

Permissions own_permissions() {
    return {zh_can_capture() != 0, zh_can_control() != 0};
}

HostStatus HostShared::status() {
    HostStatus s;
    {
        auto in = inner.lock();
        s.address = in->address;
        // A set address_rotates overrides rotating: false over true gives "fixed" and leaves
        // address_rotates_at empty.
        const bool rotating_mode = in->address_rotates.value_or(in->rotating);
        s.address_mode = rotating_mode ? "rotating" : "fixed";
        if (rotating_mode) s.address_rotates_at = in->address_rotates_at;
        s.online = in->online;
        s.incoming_mode = in->unattended_password ? "unattended" : "on-request";
        s.accept_requests = in->accept_requests;
        s.allow_agents = in->allow_agents;
        s.session = in->session;
        if (!in->permanent_id.empty()) s.permanent_id = in->permanent_id;
    }
    // The rest is read after the inner lock is released, so it is not one snapshot with the fields
    // above.
    if (assistance) s.assistance_id = assistance->id();
    if (const std::string* key = host_key.get()) s.host_key = *key;
    s.permissions = own_permissions();
    return s;
}

}  // namespace engine
