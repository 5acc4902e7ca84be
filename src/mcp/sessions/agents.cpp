// The manager's small operations: sessions for a caller, connections, the UI's answers, the
// catalogue, the policy and the status object.
#include "mcp/sessions/agents.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "mcp/paths.h"
#include "mcp/tools/result.h"

namespace mcp::sessions {

// Looks up agent sessions and applies the user's decisions from the UI. A session is found by its
// id and handed out only to the client whose name and path own it. The UI's answers are matched to
// entries in `pending` and `approvals` and published to the coroutines waiting there. The policy
// setters change the policy under its lock, let it go, then call save_policy(), which writes the
// file and tells the UI, and return status(). Being current means the map still holds this very
// object, not just the same id.
bool Agents::is_current(const std::shared_ptr<AgentSession>& session) const {
    auto map = sessions.lock();
    const auto it = map->find(session->id);
    return it != map->end() && it->second == session;
}

std::shared_ptr<AgentSession> Agents::find_session(const std::string& view) const {
    auto map = sessions.lock();
    const auto it = map->find(view);
    return it == map->end() ? nullptr : it->second;
}

// Ownership is the pair (name, path), not the connection, so a client that comes back on another
// connection keeps its session. The lookup then stores the caller's present connection and cli
// flag in the session.
std::shared_ptr<AgentSession> Agents::session_of(const Caller& caller, const std::string& id) {
    auto session = find_session(id);
    // Another client's session is reported exactly like a missing one.
    if (!session || session->owner_name != caller.name || session->owner_path != caller.path)
        return nullptr;
    *session->conn.lock() = caller.conn;
    session->cli.store(caller.cli);
    return session;
}

// Uses the reason that ended_because() left under this id. After close_session the text reads
// "that session ended: you closed it; call open_session again".
nlohmann::json Agents::no_session(const std::string& id) const {
    auto reasons = ended.lock();
    const auto it = reasons->find(id);
    if (it != reasons->end())
        return tools::error(tools::ErrorCode::SessionClosed,
                            fmt::format("that session ended: {}; call open_session again",
                                        it->second.first));
    return tools::error(tools::ErrorCode::SessionClosed,
                        "no such session of yours: open_session first");
}

// A connection that opens loses any mark left by conn_closed() under the same number.
void Agents::conn_open(uint64_t conn) {
    closed.lock()->erase(conn);
}

void Agents::conn_closed(uint64_t conn) {
    const Instant now = clock->now();
    (*closed.lock())[conn] = now;
}

void Agents::open_result(uint64_t request, const OpenResult& result) {
    auto requests = pending.lock();
    const auto it = requests->find(request);
    if (it == requests->end()) return;
    // Published before the close and the erase, so the waiter has the final outcome in its channel
    // when that channel closes.
    it->second.result->publish(result);
    // "waiting" keeps the request open for its later outcome.
    if (result.outcome == OpenResult::Outcome::Waiting) return;
    it->second.result->close();
    requests->erase(it);
}

// The entry is moved out and erased under the lock, so a second answer to the same id finds
// nothing and is ignored. Deny stores no grant: the client's next call asks the user again.
void Agents::answer_approval(const std::string& id, Answer answer) {
    std::optional<Approval> approval;
    {
        auto waiting = approvals.lock();
        const auto it = waiting->find(id);
        if (it == waiting->end()) return;
        approval = std::move(it->second);
        waiting->erase(it);
    }
    if (answer == Answer::Always) {
        policy.lock()->approve(approval->name, approval->path, paths::stamp_now());
        save_policy();
    } else if (answer == Answer::Once) {
        // The grant is tied to the connection: the same client on a new connection has to ask
        // again.
        once.lock()->emplace(approval->conn, approval->name, approval->path);
    }
    // Published last, so the grant is already stored when the waiting call goes on and the client
    // sends its next one.
    if (approval->reply) approval->reply->publish(answer);
}

void Agents::set_catalog(std::optional<std::vector<CatalogEntry>> list) {
    *catalog.lock() = std::move(list);
    // Signalled after the store, so a woken wait_catalog() finds the new list. A list without
    // entries counts as published; only nullopt keeps callers waiting.
    catalog_changed.signal();
}

nlohmann::json Agents::set_access(const std::string& computer_id, bool on) {
    policy.lock()->set_access(computer_id, on);
    save_policy();
    return status();
}

nlohmann::json Agents::set_folders(std::vector<std::string> upload_roots,
                                   std::optional<std::string> download_dir) {
    {
        // The guard ends with this block because save_policy() takes the policy lock itself. Both
        // folders change under one lock, so no reader sees the new roots with the old download
        // folder.
        auto p = policy.lock();
        p->upload_roots = std::move(upload_roots);
        p->download_dir = std::move(download_dir);
    }
    save_policy();
    return status();
}

nlohmann::json Agents::set_full_log(bool on) {
    policy.lock()->full_log = on;
    save_policy();
    return status();
}

nlohmann::json Agents::revoke(const std::string& name, const std::string& path) {
    // Without its record, the client passes approved() only through a `once` grant or a new answer
    // from the user.
    std::erase_if(policy.lock()->clients,
                  [&](const policy::ClientRecord& c) { return c.name == name && c.path == path; });
    save_policy();
    return status();
}

void Agents::save_policy() {
    {
        auto p = policy.lock();
        // A failure to write leaves the policy changed in memory; the UI is still told.
        (void)policy::Policy::save(*p, dir);
    }
    // Called after the policy lock is released, so a hook that asks for status() can take it.
    hooks->changed();
}

fs::path Agents::download_root() const {
    return download_root_of(policy.lock()->download_dir);
}

// Takes the setting as an argument and locks nothing, so status() and files_ctx() can resolve the
// folder from the policy copy they already hold.
fs::path Agents::download_root_of(const std::optional<std::string>& setting) const {
    return setting ? paths::download_root(home, setting) : downloads / "Halvane";
}

nlohmann::json Agents::status() const {
    // One copy under the lock gives a consistent picture, and the JSON is built without holding up
    // other users of the policy.
    const policy::Policy p = *policy.lock();
    nlohmann::json clients = nlohmann::json::array();
    for (const auto& c : p.clients)
        clients.push_back(nlohmann::json{{"name", c.name}, {"path", c.path}, {"at", c.at}});
    // The status reports the resolved folder, so "download_dir" has a path even when the user set
    // none.
    const fs::path root = download_root_of(p.download_dir);
    // nlohmann's object keeps its members in ascending key order, as the status object wants.
    return nlohmann::json{{"allowed", p.allowed},
                          {"clients", std::move(clients)},
                          {"download_dir", base::lossy_utf8(root.native())},
                          {"enabled", p.enabled},
                          {"full_log", p.full_log},
                          {"supported", true},
                          {"upload_roots", p.upload_roots}};
}

files::FilesCtx Agents::files_ctx(const AgentSession& session, const Caller& caller) const {
    const policy::Policy p = *policy.lock();
    files::FilesCtx ctx;
    ctx.roots = paths::default_roots(home, caller.cwd);
    // The user's upload roots are added to the default ones and do not replace them.
    for (const auto& r : p.upload_roots) ctx.roots.emplace_back(r);
    ctx.home = home;
    ctx.download = download_root_of(p.download_dir);
    ctx.computer = session.computer_name;
    ctx.transfers = transfers;
    ctx.cache = cache;
    ctx.default_download = !p.download_dir;
    ctx.blocking = blocking;
    return ctx;
}

nlohmann::json Agents::set_enabled(bool on) {
    // Switched off before the sessions are collected, so calls that reach dispatch() from here on
    // are refused.
    policy.lock()->enabled = on;
    if (!on) {
        // The pointers are gathered first, so end() does not run in the middle of the walk over
        // the session map.
        std::vector<std::shared_ptr<AgentSession>> all;
        for (const auto& [id, s] : *sessions.lock()) all.push_back(s);
        for (const auto& s : all) {
            // The reason is recorded before the session ends, so no_session() can give it to a
            // client that asks right afterwards.
            ended_because(s->id, "AI agents were turned off in Halvane");
            end(s, true, "released");
        }
    }
    save_policy();
    return status();
}

}  // namespace mcp::sessions
