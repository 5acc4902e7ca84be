// "open_session": the computer resolved in the catalogue, the limits, the tab asked of the UI and
// waited for, the host's consent to the agent, and the session's first look.
#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "mcp/paths.h"
#include "mcp/quote.h"
#include "mcp/sessions/agents.h"
#include "mcp/sessions/texts.h"
#include "mcp/tools/result.h"

namespace mcp::sessions {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using tools::ErrorCode;

// Takes an agent from a computer's name to a working session with a first screenshot. Agents::open
// resolves the name, returns the caller's existing session if there is one, and otherwise waits on
// a channel from tab_request until the UI reports the tab. attach then registers the session, asks
// the host to accept the agent and marks it active, and first_look sends the picture. The session
// must be in the map before the host is asked, because apply_event drops events for views it
// cannot find there. Callers are told apart by name and path together.
bool owned_by(const AgentSession& s, const Caller& caller) {
    return s.owner_name == caller.name && s.owner_path == caller.path;
}

json too_many() {
    return tools::error(ErrorCode::TooManySessions,
                        fmt::format("{} sessions at most: close_session one you no longer need",
                                    Agents::kMaxSessions));
}

json working_on(const std::string& name) {
    return tools::error(ErrorCode::Busy,
                        fmt::format("another AI agent is working on {} right now", name));
}

// The host's answer to "agent". Besides "ok" and "blocked …", a pause or resume the person there
// made right after "ok" (already applied to the live record) means the host accepted the agent,
// and "stopped" goes on to the stopped check.
enum class HostSaid : uint8_t { Nothing, Accepted, Disabled, Other };

HostSaid host_said(const std::optional<std::string>& reply) {
    if (!reply) return HostSaid::Nothing;
    const std::string& r = *reply;
    // "blocked" matches as a prefix, while "paused" must stand alone or be followed by a blank:
    // "paused 5000" is accepted, "pausedx" is Other, which attach treats as a host without agent
    // support.
    if (r == "ok" || r.starts_with("blocked") || r.starts_with("paused ") || r == "paused" ||
        r == "resumed" || r == "stopped")
        return HostSaid::Accepted;
    if (r == "disabled") return HostSaid::Disabled;
    return HostSaid::Other;
}

// The one catalogue entry `computer` names, or the refusal.
std::variant<CatalogEntry, json> resolve(const std::vector<CatalogEntry>& list,
                                         const std::string& computer,
                                         const std::vector<std::string>& allowed) {
    // An exact id or an equal normalised name matches, so a name shared by several computers gives
    // several matches.
    const std::string key = paths::norm_name(computer);
    std::vector<CatalogEntry> matches;
    for (const auto& e : list)
        if (e.id == computer || paths::norm_name(e.name) == key) matches.push_back(e);
    if (matches.empty())
        return tools::error(ErrorCode::NotFound,
                            fmt::format("no computer {}: list_computers names the ones you may use",
                                        mcp::quoted(computer)));
    // Access is filtered after matching, so an unknown computer and a known one without access get
    // different errors. Two computers called Desk with one allowed leave a single entry, and the
    // name is not ambiguous.
    std::vector<CatalogEntry> kept;
    for (const auto& e : matches)
        if (std::find(allowed.begin(), allowed.end(), e.id) != allowed.end()) kept.push_back(e);
    if (kept.empty())
        return tools::error(ErrorCode::NotAllowed,
                            fmt::format("{} has no AI access in Halvane; ask the user to turn it on, {}",
                                        matches.front().name, kTurnOnHint));
    if (kept.size() > 1) {
        std::string ids;
        for (const auto& e : kept) ids += (ids.empty() ? "" : ", ") + e.id;
        return tools::error(ErrorCode::BadRequest,
                            fmt::format("{} computers are called {}: give the id, one of {}",
                                        kept.size(), mcp::quoted(computer), ids));
    }
    return kept.front();
}

}  // namespace

// Returns a refusal, or nullopt with channel set. channel must be null on entry, because a null
// one after the search is what triggers a new request. A repeated call by the same client joins
// its pending request, so the UI is not asked twice; another client's request for the computer
// gives Busy.
std::optional<json> Agents::tab_request(const CatalogEntry& entry, const Caller& caller,
                                        std::shared_ptr<Latest<OpenResult>>& channel) {
    std::optional<uint64_t> request;
    {
        auto requests = pending.lock();
        for (const auto& [n, r] : *requests) {
            if (r.computer_id != entry.id) continue;
            if (r.name != caller.name || r.path != caller.path)
                return tools::error(
                    ErrorCode::Busy,
                    fmt::format("another AI agent is connecting to {} right now", entry.name));
            channel = r.result;
        }
        if (!channel) {
            request = next_id.fetch_add(1);
            Pending fresh{entry.id, caller.name, caller.path};
            // The channel is copied out before fresh is moved into the map, so the waiter and the
            // pending entry share one.
            channel = fresh.result;
            requests->emplace(*request, std::move(fresh));
        }
    }
    // Called after the entry is stored, so that a quick answer finds its request, and after the
    // lock is released, so that the hook does not run under it.
    if (request) hooks->open(*request, entry.id, caller.name);
    return std::nullopt;
}

asio::awaitable<json> Agents::open(tools::OpenArgs args, Caller caller, Progress progress) {
    const auto list = co_await wait_catalog();
    if (!list) co_return tools::error(ErrorCode::SignedOut, kSignedOutText);
    // The policy stays locked until resolve returns, as the temporary guard lives to the end of
    // the full expression; the allowed list is therefore read without a copy.
    auto resolved = resolve(*list, args.computer, policy.lock()->allowed);
    if (auto* refusal = std::get_if<json>(&resolved)) co_return std::move(*refusal);
    const CatalogEntry entry = std::get<CatalogEntry>(std::move(resolved));

    // A session on that computer already, and the session limit.
    std::shared_ptr<AgentSession> existing;
    bool full = false;
    {
        auto map = sessions.lock();
        for (const auto& [id, s] : *map)
            if (s->computer_id == entry.id) existing = s;
        // Only noted here and tested after the existing session, so a client at the limit can
        // still return to a session it owns.
        full = map->size() >= kMaxSessions;
    }
    if (existing) {
        // The owner's call moves the session to its present connection and restarts the idle time.
        // Without the new connection, tick would end the session for the old one being gone.
        if (!owned_by(*existing, caller)) co_return working_on(entry.name);
        *existing->conn.lock() = caller.conn;
        *existing->last_call.lock() = clock->now();
        co_return co_await first_look(existing);
    }
    if (full) co_return too_many();

    // The tab: join the caller's own request for the computer, or ask the UI for one.
    std::shared_ptr<Latest<OpenResult>> channel;
    if (auto busy = tab_request(entry, caller, channel)) co_return std::move(*busy);

    const Instant start = clock->now();
    const Instant deadline = start + kTabWait;
    Instant last_report = start;
    std::optional<OpenResult> outcome;
    for (;;) {
        const auto seen = channel->get();
        // A Waiting value is news but no outcome, so the loop goes on until the tab has opened or
        // failed.
        if (seen.value && seen.value->outcome != OpenResult::Outcome::Waiting) {
            outcome = seen.value;
            break;
        }
        const Instant now = clock->now();
        // Running out of time is a plain result, not an error. The pending request is left alone
        // here, so while it exists the next open_session joins it and keeps waiting for the same
        // tab.
        if (now >= deadline)
            co_return tools::result(
                {tools::text_block(fmt::format("Waiting for the person at {} to click Accept. Call "
                                               "open_session again to keep waiting.",
                                               entry.name))},
                json{{"status", "waiting_for_consent"}}, false);
        // The first report comes after one full interval. Seconds are cut down to whole ones, so
        // 5.9 s is reported as 5 of 120.
        if (progress && now - last_report >= kProgressEvery) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
            progress(static_cast<uint64_t>(secs), 120,
                     fmt::format("waiting for the person at {} to accept", entry.name));
            last_report = now;
        }
        // The version comes from the same snapshot as the value just examined, so a publish
        // between the snapshot and the wait makes the predicate true at once and is not lost.
        const uint64_t seen_version = seen.version;
        const auto changed = [channel, seen_version] { return channel->get().version != seen_version; };
        // The wait ends after kTabRecheck at the latest, which also lets progress be reported
        // while nothing changes.
        co_await clock->wait(channel->changed, changed, std::min(deadline, now + kTabRecheck));
    }
    if (outcome->outcome == OpenResult::Outcome::Failed) co_return failed(outcome->code, entry.name);
    co_return co_await attach(std::move(*outcome), entry, std::move(caller));
}

asio::awaitable<json> Agents::attach(OpenResult outcome, CatalogEntry entry, Caller caller) {
    // The new event number becomes born, which makes apply_event ignore what happened on the tab
    // earlier. The session owns the tab unless the UI attached it to one already open, and that
    // decides whether ending it may close the tab.
    auto session = std::make_shared<AgentSession>(outcome.session, event_seq.fetch_add(1),
                                                  !outcome.attached, clock->now());
    session->computer_id = entry.id;
    session->computer_name = entry.name;
    session->computer_os = entry.os;
    session->agent = caller.name;
    session->owner_name = caller.name;
    session->owner_path = caller.path;
    *session->conn.lock() = caller.conn;
    session->cli.store(caller.cli);
    // Nobody else has the session yet, so the lock is free and needs no waiting.
    if (auto state = session->runner.try_lock()) {
        (*state)->mac = entry.os == "macos";
        (*state)->linux = entry.os == "linux";
    }
    const std::string& id = session->id;

    // The limits are checked again: another client may have taken the computer or the last
    // place while the person there decided.
    std::optional<json> refusal;
    bool close_tab = false;
    {
        // The checks and the insertion share one lock, so two clients finishing together cannot
        // both take the last place or the same computer.
        auto map = sessions.lock();
        const bool on_computer = std::any_of(map->begin(), map->end(), [&](const auto& kv) {
            return kv.second->computer_id == entry.id;
        });
        // Tested before the limit, because this tab belongs to a session in the map: the refusals
        // below may close the tab, which would cut off its owner.
        if (map->contains(id)) {
            refusal = tools::error(ErrorCode::Busy, "that tab already has an agent owner");
        } else if (map->size() >= kMaxSessions) {
            refusal = too_many();
            close_tab = session->owned;
        } else if (on_computer) {
            refusal = working_on(entry.name);
            close_tab = session->owned;
        } else {
            map->emplace(id, session);
        }
    }
    if (refusal) {
        if (close_tab) hooks->close(id);
        co_return std::move(*refusal);
    }

    engine->control(id, "agent", caller.name);
    const Instant deadline = clock->now() + kHostWait;
    Instant last_send = clock->now();
    for (;;) {
        const std::optional<std::string> reply = *session->agent_state.lock();
        const HostSaid said = host_said(reply);
        // Looked at before the deadline, so an answer that arrives just in time still counts.
        if (said == HostSaid::Accepted) break;
        const Instant now = clock->now();
        if (said == HostSaid::Disabled) {
            end(session, true, "released");
            co_return tools::error(
                ErrorCode::AgentDisabled,
                fmt::format("the person at {} does not let AI agents in (a setting of Halvane there)",
                            entry.name));
        }
        // Silence until the deadline and an unknown word are treated alike, as a host that does
        // not understand the request.
        if (said == HostSaid::Other || now >= deadline) {
            end(session, true, "released");
            co_return tools::error(
                ErrorCode::HostOutdated,
                fmt::format("{} runs an Halvane without AI agent support; ask the user to update it "
                            "there",
                            entry.name));
        }
        // The request is repeated while no reply has come, in case the host missed the first.
        if (now - last_send >= kHostResend) {
            engine->control(id, "agent", caller.name);
            last_send = now;
        }
        // The other kinds of reply have left the loop, so reply is empty here and whatever the
        // host says first ends the wait.
        const auto changed = [session, reply] { return *session->agent_state.lock() != reply; };
        co_await clock->wait(session->agent_state_changed, changed, std::min(deadline, now + kPoll));
    }

    {
        // The pause lock is held from the check to the activation, so a stop or take-over falls
        // wholly before or after it. A "stopped" reply, accepted above, is turned into an error
        // here.
        std::lock_guard hold(session->live.pause.lock);
        if (session->live.stopped.load() || !is_current(session))
            co_return tools::error(ErrorCode::Stopped, "the session was stopped while connecting");
        session->active.store(true);
        const act::Pause& pause = session->live.pause.value;
        // If the host paused or the user took over meanwhile, the session becomes active but is
        // not announced as such; the later resume does that.
        if (pause.free_at(clock->now())) {
            engine->set_agent(id, true, true);
            hooks->session(id, caller.name, "active", std::nullopt);
        }
        // An "ok" handled earlier could not set the mark, because active was still false then, so
        // it is worked out again.
        publish_activity(*session, pause);
    }
    engine->control(id, "clip?", "");
    co_return co_await first_look(session);
}

// Serves new sessions and returning owners alike, so a missing picture ends an existing session
// too. The runner lock is held while it polls, which keeps other holders of that lock from
// changing the screenshot state in between.
asio::awaitable<json> Agents::first_look(std::shared_ptr<AgentSession> session) {
    const std::string& id = session->id;
    std::optional<engine::Encoded> picture;
    json structured;
    std::string text;
    {
        auto state = co_await session->runner.lock();
        const Instant deadline = clock->now() + kPictureWait;
        for (;;) {
            picture = engine->capture(id, std::nullopt, state->max_side, false, 80);
            // A capture is tried before the clock is read, so there is at least one attempt and
            // one at or after the deadline.
            if (picture || clock->now() >= deadline) break;
            co_await clock->sleep(kPoll);
        }
        if (picture) {
            // Records the picture's size beside the source's, since the agent gives coordinates in
            // picture pixels. For 1280x720 of 2560x1440 both pairs are kept.
            state->shot_geometry = act::ShotGeometry{picture->width, picture->height,
                                                     picture->source_width, picture->source_height};
            session->live.size.put(std::pair(picture->source_width, picture->source_height));
            state->last_thumb = engine->thumb(id, 192);
        }
    }
    if (!picture) {
        // Runs after the runner lock is released. The tab closes only if the session owns it.
        end(session, true, "released");
        co_return tools::error(
            ErrorCode::SessionClosed,
            fmt::format("no picture came from {} in 10 s, so the session is closed; call "
                        "open_session again",
                        session->computer_name));
    }
    text = fmt::format(
        "Connected to {} ({}). Session {}. The screenshot below is {}x{} of {}x{}; coordinates "
        "are its pixels.",
        session->computer_name, session->computer_os, id, picture->width, picture->height,
        picture->source_width, picture->source_height);
    if (const auto front = session->live.front.get())
        text += fmt::format(" In front: {}.", front->text());
    // One flag answers for both clipboard and files: after a "clipboard" event with the text
    // "off", both are false.
    const bool clipboard = !session->live.clipboard_off.load();
    structured = json{{"clipboard", clipboard},
                      {"computer", session->computer_name},
                      {"files", clipboard},
                      {"os", session->computer_os},
                      {"screen",
                       {{"height", picture->source_height}, {"width", picture->source_width}}},
                      {"session", id}};
    co_return tools::result(
        {tools::text_block(std::move(text)), tools::image_block(picture->bytes, picture->mime)},
        std::move(structured), false);
}

}  // namespace mcp::sessions
