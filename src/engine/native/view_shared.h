#pragma once
// The record one open view's callbacks receive as their user data, and what it reaches beyond
// the view: the progress channel of its connect, a remote-help helper's claim and the agent
// server's event sink.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/client.h"
#include "account/live.h"
#include "app/shell/app_handle.h"
#include "engine/native/locked.h"
#include "engine/native/secret_text.h"
#include "view/attempt.h"
#include "view/dial.h"
#include "view/report.h"

struct zv;

namespace engine {

struct Services;

// Where a connect's progress objects go; a delivery that fails is the channel's to drop.
using ProgressChannel = std::function<void(const nlohmann::json&)>;

// A remote-help helper's claim on the host it connects to. The remote-help side implements it.
class HelperClaim {
  public:
    virtual ~HelperClaim() = default;
    // This computer's viewer key, bound in the claim.
    virtual std::array<uint8_t, 32> viewer_key() const = 0;
    // Runs the step with the identity lock held while the claim is still good for the client's
    // signed-in account: the claim's failure code without running it, else the step's error.
    virtual std::optional<std::string> with_claim(
        account::Client& client, const std::function<std::optional<std::string>()>& step) const = 0;
};

// The agent manager as the viewer callbacks reach it: queues without blocking.
class AgentEvents {
  public:
    virtual ~AgentEvents() = default;
    virtual void callback_event(std::string_view view_id, std::string_view name,
                                std::string_view value) = 0;
    // The view is closing: told before the close, never under the views lock.
    virtual void session_ended(std::string_view view_id) = 0;
};

// The agent server's state: its manager while it runs, none otherwise.
struct McpState {
    Locked<std::shared_ptr<AgentEvents>> agents;
};

// What the connect fixes of a view before its viewer starts.
struct ViewStart {
    std::string view_id;
    uint64_t started_us = 0;  // monotonic, just before the viewer starts
    uint64_t connect_us = 0;  // monotonic, when the connect began
    std::string app_version;
    account::NativeIdentity identity;
    ProgressChannel progress;
    std::shared_ptr<const HelperClaim> claim;
    std::shared_ptr<attempt::Attempt> attempt;
    std::optional<SecretText> password;
    std::optional<dial::Pair> pair;
    bool agent = false;
};

// The user data of one view's callbacks; released only after its native viewer is freed. The
// callbacks come on the viewer's engine thread, possibly before the view is in the engine's
// views and before zv_new has returned (the handle is then still null).
struct ViewShared {
    ViewShared(shell::AppHandle& app_handle, std::shared_ptr<const Services> view_services,
               ViewStart start);
    ~ViewShared();
    ViewShared(const ViewShared&) = delete;
    ViewShared& operator=(const ViewShared&) = delete;

    shell::AppHandle& app;
    const std::shared_ptr<const Services> services;
    const std::string view_id;
    const uint64_t started_us;
    const account::NativeIdentity identity;
    const ProgressChannel progress;
    // The agent-activity flag and the stop signal the lease's renewal waits on.
    const std::shared_ptr<account::live::SessionSignals> signals;
    const std::shared_ptr<const HelperClaim> claim;
    const std::shared_ptr<attempt::Attempt> attempt;
    std::atomic<zv*> handle{nullptr};            // set once, after zv_new returns
    // Declared before the password, which the record takes over: read while the start still has it.
    const bool password_given;
    Locked<std::optional<SecretText>> password;  // cleared at the first connect
    Locked<report::Tally> tally;
    Locked<bool> stop_armed{false};  // the stop slot: whether its sender is still held
    const bool pair_known;
    const dial::Pair pair;
    const bool agent;
    std::atomic<uint8_t> connected_once{0};
    std::atomic<uint8_t> retries{0};

    // The clock's monotonic time now.
    uint64_t now_us() const;
};

}  // namespace engine
