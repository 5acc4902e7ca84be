/*
 * Converts the agent policy between memory and its JSON file, and edits its lists. Loading goes
 * from the file's text through a strict parse to `read_member`, one top-level key at a time, and a
 * single bad value discards everything read so far. Saving builds the whole text, writes it under
 * a temporary name and renames it into place. The edit methods change memory only, so a change
 * lasts only once `save` has been called.
 */
#include "mcp/policy.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

#include "base/atomic_file.h"
#include "mcp/folder.h"

namespace mcp::policy {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Parses one JSON value; a key given twice in any object rejects the text, as does trailing text.
std::optional<Json> parse_strict(std::string_view text) {
    // One set per object still open, innermost last, so the same key may appear in two different
    // objects but not twice in one.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    auto on_event = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                keys.pop_back();
                break;
            case Json::parse_event_t::key:
                // The parser itself accepts a repeated key, so it has to be caught here. It is
                // only flagged: returning false from the callback would drop the value rather than
                // reject the text.
                if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
                break;
            default:
                break;
        }
        return true;
    };
    // With exceptions off, a syntax error yields a discarded value, which the next test turns into
    // nothing.
    Json v = Json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
    if (duplicate || v.is_discarded()) return std::nullopt;
    return v;
}

// On failure `out` may already hold the elements before the bad one; `from_text` then drops the
// whole policy.
bool read_strings(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

bool read_client(const Json& v, ClientRecord& out) {
    if (!v.is_object()) return false;
    // All three members are required and must be strings; others are ignored. The first pair is
    // spelled out to fix the type of the list.
    for (auto [key, field] : {std::pair{"name", &out.name}, {"path", &out.path}, {"at", &out.at}}) {
        const auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return false;
        *field = it->get<std::string>();
    }
    return true;
}

// False rejects the whole file. A key that is absent never gets here, so its field keeps the
// default, and a key that is skipped is gone after the next save.
bool read_member(const std::string& key, const Json& v, Policy& p) {
    if (key == "enabled" || key == "full_log") {
        if (!v.is_boolean()) return false;
        (key == "enabled" ? p.enabled : p.full_log) = v.get<bool>();
        return true;
    }
    if (key == "clients") {
        if (!v.is_array()) return false;
        for (const auto& c : v) {
            if (!read_client(c, p.clients.emplace_back())) return false;
        }
        return true;
    }
    if (key == "allowed") return read_strings(v, p.allowed);
    if (key == "upload_roots") return read_strings(v, p.upload_roots);
    if (key == "download_dir") {
        // Null is what `to_text` writes when no folder is set.
        if (v.is_null()) return true;
        if (!v.is_string()) return false;
        p.download_dir = v.get<std::string>();
        return true;
    }
    return true;  // other keys are skipped
}

std::error_code last_error() {
    // An error code of 0 would read as success, so a failure that left errno unset is reported as
    // EIO.
    return {errno ? errno : EIO, std::generic_category()};
}

}  // namespace

OJson ClientRecord::json() const {
    OJson o = OJson::object();
    o["name"] = name;
    o["path"] = path;
    o["at"] = at;
    return o;
}

// The ordered JSON type keeps keys in the order of these assignments, so moving a line changes the
// file.
std::string to_text(const Policy& p) {
    OJson o = OJson::object();
    o["enabled"] = p.enabled;
    o["clients"] = OJson::array();
    for (const auto& c : p.clients) o["clients"].push_back(c.json());
    o["allowed"] = p.allowed;
    o["upload_roots"] = p.upload_roots;
    o["download_dir"] = p.download_dir ? OJson(*p.download_dir) : OJson(nullptr);
    o["full_log"] = p.full_log;
    // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
    // would throw.
    return o.dump(2, ' ', false, OJson::error_handler_t::replace);
}

std::optional<Policy> from_text(std::string_view text) {
    const std::optional<Json> v = parse_strict(text);
    if (!v || !v->is_object()) return std::nullopt;
    Policy p;
    for (const auto& [key, value] : v->items()) {
        if (!read_member(key, value, p)) return std::nullopt;
    }
    return p;
}

Policy Policy::load(const std::filesystem::path& folder) {
    std::ifstream in(folder / "policy.json", std::ios::binary);
    if (!in) return {};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {};
    // The default has `enabled` false, so a file that cannot be read leaves agents switched off.
    return from_text(text).value_or(Policy{});
}

std::error_code Policy::save(const Policy& policy, const std::filesystem::path& folder) {
    if (std::error_code ec = make_private_folder(folder)) return ec;
    const auto tmp = folder / "policy.json.tmp";
    // Written whole under the temporary name first (owner-only, synced), so that a link or file
    // planted at that name is replaced, never written through.
    errno = 0;
    // errno was cleared just above so that a stale value from an earlier call is not reported as
    // the cause.
    if (!base::write_file_atomic(tmp.string(), to_text(policy), nullptr)) return last_error();
    // Both names lie in one folder, so the rename replaces the old file in one step and a reader
    // sees either the old or the new text.
    if (::rename(tmp.c_str(), (folder / "policy.json").c_str()) != 0) return last_error();
    return {};
}

// The same name at another path is a separate client and gets its own record.
void Policy::approve(std::string_view name, std::string_view path, std::string_view at) {
    const bool known = std::any_of(clients.begin(), clients.end(), [&](const ClientRecord& c) {
        return c.name == name && c.path == path;
    });
    if (!known) clients.push_back({std::string(name), std::string(path), std::string(at)});
}

void Policy::set_access(std::string_view computer, bool on) {
    // Erasing first keeps an identifier from being listed twice. `computer` must not view a string
    // inside `allowed`, since it is read again after the erase.
    std::erase(allowed, computer);
    if (on) allowed.emplace_back(computer);
}

}  // namespace mcp::policy
