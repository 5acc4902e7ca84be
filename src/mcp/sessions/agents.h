#pragma once
// The agent manager: everything the agent server knows between tool calls. The catalogue of
// computers, the policy and its approved clients, the user's "once" answers, approvals and tab
// opens waiting for the user, the agent sessions by view id, closed bridge connections, why
// sessions ended lately, the transfer table, the journal, the engine port and the UI hooks.
// Viewer events reach it through a bounded queue drained by its own thread "mcp-events".
//
// Every guarded field has its own lock, held only for copies and small updates. Lock order: a
// session's pause lock, then `sessions`, then the session's blocked lock; `approvals` is released
// before `policy` or `once` is taken; `overflowed` before `sessions`; `closed` and `sessions` are
// never held together. Engine port calls (which take the views lock) may happen under any of
// them; nothing calls into the manager holding the views lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/native/locked.h"
#include "engine/native/view_shared.h"
#include "mcp/act/runner.h"
#include "mcp/engine/agent_engine.h"
#include "mcp/files/transfers.h"
#include "mcp/journal.h"
#include "mcp/policy.h"
#include "mcp/tools/args.h"
#include "mcp/server/handler.h"
#include "mcp/sessions/caller.h"
#include "mcp/sessions/clock.h"
#include "mcp/sessions/hooks.h"
#include "mcp/sessions/session.h"
#include "mcp/sessions/types.h"
#include "view/notify.h"

namespace mcp::sessions {

namespace fs = std::filesystem;

// The bounded queue between the engine threads and the event thread.
class EventQueue {
  public:
    static constexpr size_t kCapacity = 128;
    enum class Put : uint8_t { Queued, Full, Closed };

    // Never waits.
    Put try_put(CallbackEvent event);
    // The next event; none once closed and empty.
    std::optional<CallbackEvent> take();
    void close();
    // Marks the event taken last as applied.
    void applied();
    // Until every event queued so far was applied (tests and orderly shutdown).
    void wait_applied();

  private:
    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable drained_;
    std::deque<CallbackEvent> events_;
    bool closed_ = false;
    bool working_ = false;
};

class Agents;

// The file tools ("upload_files", "download_files") of an approved client.
using FilesCall = std::function<boost::asio::awaitable<nlohmann::json>(
    Agents&, Caller, std::string tool, nlohmann::json args, Progress)>;

class Agents final : public ::engine::AgentEvents,
                     public server::Handler,
                     public std::enable_shared_from_this<Agents> {
  public:
    struct Args {
        fs::path dir;        // the agent data folder: policy.json
        fs::path home;
        fs::path log_dir;    // agents.log
        fs::path downloads;  // the desktop's Downloads folder
        std::string version;
        std::shared_ptr<engine::AgentEngine> engine;
        std::shared_ptr<Hooks> hooks;
        std::shared_ptr<Clock> clock;  // none: the steady clock
        // The blocking pool (a download's marking walk); none: the calling thread.
        std::function<void(std::function<void()>)> blocking;
        // The batch runner of "act" and the file tools; none: those tools answer that this build
        // lacks them.
        act::RunAct run_act;
        FilesCall files_call;
        fs::path cache;  // the application's cache folder
    };

    static constexpr size_t kMaxSessions = 3;
    static constexpr auto kApprovalWait = std::chrono::seconds(25);
    static constexpr auto kCatalogWait = std::chrono::seconds(10);
    static constexpr auto kCatalogRecheck = std::chrono::milliseconds(200);
    static constexpr auto kTabWait = std::chrono::seconds(45);
    static constexpr auto kTabRecheck = std::chrono::milliseconds(500);
    static constexpr auto kProgressEvery = std::chrono::seconds(5);
    static constexpr auto kHostWait = std::chrono::seconds(2);
    static constexpr auto kHostResend = std::chrono::milliseconds(500);
    static constexpr auto kPoll = std::chrono::milliseconds(100);
    static constexpr auto kPictureWait = std::chrono::seconds(10);

    static constexpr size_t kEventCapacity = EventQueue::kCapacity;
    static constexpr auto kTick = std::chrono::seconds(5);
    static constexpr auto kGone = std::chrono::seconds(120);
    static constexpr auto kForgetClosed = std::chrono::seconds(240);
    static constexpr auto kIdle = std::chrono::seconds(600);
    static constexpr auto kKeepReason = std::chrono::seconds(3600);

    // Loads the policy, prunes the journal and starts the event thread.
    static std::shared_ptr<Agents> create(Args args);
    ~Agents() override;
    Agents(const Agents&) = delete;
    Agents& operator=(const Agents&) = delete;

    // Sessions and callers.
    bool is_current(const std::shared_ptr<AgentSession>& session) const;
    std::shared_ptr<AgentSession> session_of(const Caller& caller, const std::string& id);
    nlohmann::json no_session(const std::string& id) const;
    void conn_open(uint64_t conn) override;
    void conn_closed(uint64_t conn) override;

    // The one door of every tool call: off, approval, then the tool by name. Never fails: every
    // outcome is a tool result. Holds no lock while it waits.
    boost::asio::awaitable<nlohmann::json> call(Caller caller, std::string tool, nlohmann::json args,
                                                CancelFlag cancel, Progress progress) override;
    // None when the client may go on, else the refusal. Asks the user when it must.
    boost::asio::awaitable<std::optional<nlohmann::json>> approved(const Caller& caller);
    // The catalogue once the UI published it, waiting up to 10 s; none after that.
    boost::asio::awaitable<std::optional<std::vector<CatalogEntry>>> wait_catalog();
    boost::asio::awaitable<nlohmann::json> list_computers(const Caller& caller);
    boost::asio::awaitable<nlohmann::json> open(tools::OpenArgs args, Caller caller,
                                                Progress progress);
    boost::asio::awaitable<nlohmann::json> first_look(std::shared_ptr<AgentSession> session);
    nlohmann::json close_session(const Caller& caller, const nlohmann::json& args);
    boost::asio::awaitable<nlohmann::json> act(Caller caller, nlohmann::json args,
                                               CancelFlag cancel);

    // The UI's answers.
    void open_result(uint64_t request, const OpenResult& result);
    void answer_approval(const std::string& id, Answer answer);

    // Catalogue and policy.
    void set_catalog(std::optional<std::vector<CatalogEntry>> list);
    nlohmann::json set_access(const std::string& computer_id, bool on);
    nlohmann::json set_folders(std::vector<std::string> upload_roots,
                               std::optional<std::string> download_dir);
    nlohmann::json set_full_log(bool on);
    nlohmann::json revoke(const std::string& name, const std::string& path);
    nlohmann::json set_enabled(bool on);
    void save_policy();
    nlohmann::json status() const;
    files::FilesCtx files_ctx(const AgentSession& session, const Caller& caller) const;
    // The download root: the policy's folder, else the default under Downloads.
    fs::path download_root() const;

    // The event road.
    void callback_event(std::string_view view, std::string_view kind,
                        std::string_view text) override;
    void session_ended(std::string_view view) override;
    void apply_event(const std::string& view, const std::string& kind, const std::string& text,
                     uint64_t seq);
    // The event thread's step: sessions whose events were lost end, then the event applies.
    void run_event(const CallbackEvent& event);
    // Until every queued event was applied.
    void wait_events() { queue_->wait_applied(); }

    // The session lifecycle.
    void retire_session(const std::shared_ptr<AgentSession>& session, bool from_event, uint64_t seq);
    void take_control_at(const std::string& view, uint64_t seq);
    void resume(const std::string& view);
    // With the session's pause lock held; `pause` is what the caller holds.
    void publish_activity(const AgentSession& session, const act::Pause& pause);
    void end(const std::shared_ptr<AgentSession>& session, bool close_tab, const std::string& code);
    void ended_because(const std::string& id, const std::string& reason);
    void tick();

    const fs::path dir;
    const fs::path home;
    const fs::path downloads;
    const std::string version;
    const std::shared_ptr<engine::AgentEngine> engine;
    const std::shared_ptr<Hooks> hooks;
    const std::shared_ptr<Clock> clock;
    const act::RunAct run_act;
    const FilesCall files_call;
    const fs::path cache;
    const std::function<void(std::function<void()>)> blocking;
    mutable ::engine::Locked<policy::Policy> policy;
    mutable ::engine::Locked<std::optional<std::vector<CatalogEntry>>> catalog;
    attempt::Notify catalog_changed;
    mutable ::engine::Locked<std::map<std::string, std::shared_ptr<AgentSession>>> sessions;
    mutable ::engine::Locked<std::map<uint64_t, Pending>> pending;
    mutable ::engine::Locked<std::map<std::string, Approval>> approvals;
    mutable ::engine::Locked<std::set<std::tuple<uint64_t, std::string, std::string>>> once;
    mutable ::engine::Locked<std::map<uint64_t, Instant>> closed;
    mutable ::engine::Locked<std::map<std::string, std::pair<std::string, Instant>>> ended;
    mutable ::engine::Locked<std::set<std::string>> overflowed;
    journal::Journal journal;
    const std::shared_ptr<files::Transfers> transfers;
    std::atomic<uint64_t> next_id{1};
    std::atomic<uint64_t> event_seq{1};

  private:
    explicit Agents(Args& args);
    std::shared_ptr<AgentSession> find_session(const std::string& view) const;
    fs::path download_root_of(const std::optional<std::string>& setting) const;
    void end_overflowed();
    // Joins the caller's own open request for the computer or makes one and asks the UI; the
    // refusal when another client is connecting to it.
    std::optional<nlohmann::json> tab_request(const CatalogEntry& entry, const Caller& caller,
                                              std::shared_ptr<Latest<OpenResult>>& channel);
    boost::asio::awaitable<nlohmann::json> attach(OpenResult outcome, CatalogEntry entry,
                                                  Caller caller);
    boost::asio::awaitable<nlohmann::json> dispatch(Caller caller, std::string tool,
                                                    nlohmann::json args, CancelFlag cancel,
                                                    Progress progress);
    void journal_batch(const AgentSession& session, const nlohmann::json& args,
                       const tools::ActArgs& parsed, const nlohmann::json& result, Instant start);

    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
};

// The failure of a tab open, worded for the agent.
nlohmann::json failed(std::string_view code, std::string_view name);

}  // namespace mcp::sessions
