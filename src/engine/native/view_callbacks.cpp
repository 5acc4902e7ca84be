// The viewer callbacks: progress objects from the engine's statuses, the session's end, the
// host's controls routed to the interface and the agent server, and the session report.
#include "engine/native/view_callbacks.h"

#include <boost/asio/post.hpp>
#include <charconv>
#include <cstring>
#include <span>

#include "desk/zv.h"
#include "engine/native/log.h"
#include "engine/native/services.h"
#include "engine/native/text.h"
#include "view/control.h"
#include "view/state.h"

namespace engine {
namespace {

using nlohmann::json;

// In microseconds: send_report waits 10 seconds before its second attempt.
constexpr uint64_t kReportRetryUs = 10'000'000;

// A null pointer becomes an empty text. Going through text() also replaces invalid UTF-8, which
// the JSON library refuses to serialize.
std::string native_text(const char* p) {
    if (p == nullptr) return {};
    return text(std::span<const char>(p, std::strlen(p)));
}

// Runs the job on the services' runtime, or here when there is none.
void spawn(const Services* services, std::function<void()> job) {
    // A posted job can outlive the caller's frame, so jobs capture their own copies and a shared
    // pointer to the services. Without a runtime the job finishes before spawn returns, and any
    // blocking in it falls on the caller.
    if (services && services->runtime) {
        boost::asio::post(services->runtime, std::move(job));
    } else {
        job();
    }
}

void send_progress(ViewShared& s, json progress) {
    if (!s.progress) return;
    progress["attempt"] = 1;
    // Whole milliseconds since the view's start: 2,500,999 microseconds gives 2500.
    progress["t_mono_ms"] = (s.now_us() - s.started_us) / 1000;
    // view_status reaches this from the engine's C interface, which no exception may cross.
    try {
        s.progress(progress);
    } catch (...) {
        // A progress object that cannot be delivered is dropped.
    }
}

void tell_agents(const ViewShared& s, std::string_view name, std::string_view value) {
    if (!s.services || !s.services->mcp) return;
    // Copies the pointer under the lock, which is released at the end of this statement. The event
    // is then delivered without the lock, and the copy keeps the receiver alive meanwhile.
    std::shared_ptr<AgentEvents> agents = *s.services->mcp->agents.lock();
    if (agents) agents->callback_event(s.view_id, name, value);
}

void session_ended(ViewShared& s) {
    report_end(s);
    s.signals->set_agent(false);
    bool armed = false;
    {
        auto slot = s.stop_armed.lock();
        // Reads and clears the flag in one step under the lock, so one arming fires one stop even
        // if the end is handled twice. The signal itself is fired after the lock is released.
        armed = std::exchange(*slot, false);
    }
    if (armed) s.signals->fire_stop();
    tell_agents(s, "session-ended", "");
    s.app.emit("engine-session-ended", json{{"id", s.view_id}});
}

// Chooses what the agent server hears. view_control tests this apart from control::forwarded, so a
// name may reach both sides, one or neither.
bool to_agents(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "tree",       "size",       "front",       "field",       "transfer",   "clipboard",
        "layout-now", "field-done", "agent-state", "layout-done", "local-input"};
    for (auto n : kNames) {
        if (n == name) return true;
    }
    return false;
}

// The pair offer for the interface: none when the endpoint has no pair to give.
std::optional<std::string> pair_offer(ViewShared& s, const std::string& value) {
    // An empty value gives an empty payload, which view_control still emits. That differs from
    // none, which emits nothing.
    if (value.empty()) return std::string();
    zv* handle = s.handle.load();
    if (handle == nullptr) return std::nullopt;
    dial::Bytes32 secret{}, host_key{};
    if (zn_ep_pair(zv_ep(handle), secret.data(), host_key.data()) != 0) return std::nullopt;
    std::string payload = control::pair_payload(value, secret, host_key);
    // The payload has been built by now, so the raw secret is cleared from the stack.
    sodium_memzero(secret.data(), secret.size());
    return payload;
}

std::string shortest(double v) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

template <class T>
std::string or_dash(const std::optional<T>& v) {
    // A missing measurement shows as "-", so it cannot be mistaken for a measured 0.
    if (!v) return "-";
    if constexpr (std::is_floating_point_v<T>) {
        return shortest(*v);
    } else {
        return std::to_string(*v);
    }
}

}  // namespace

extern "C" void view_status(void* user, uint32_t code, const char* status_text) {
    auto& s = *static_cast<ViewShared*>(user);
    const std::string said = native_text(status_text);
    // state::step judges the code against this snapshot of what the view has been through; the
    // switch below then carries out its decision.
    const state::StepMemory memory{s.connected_once.load() != 0, s.password_given, s.pair_known,
                                   s.retries.load()};
    state::Step step = state::step(memory, code, said, s.view_id);
    switch (step.kind) {
        case state::Step::Kind::Show:
            send_progress(s, std::move(step.progress));
            return;
        case state::Step::Kind::Connected:
            // The exchange answers the previous value, so the first connection alone goes on. A
            // repeated one neither restarts the tally nor sends progress again.
            if (s.connected_once.exchange(1) != 0) return;
            s.password.lock()->reset();
            s.tally.lock()->connected(s.now_us(), step.relay);
            send_progress(s, std::move(step.progress));
            return;
        case state::Step::Kind::RetryPair:
            // Stored before the job is started, so the snapshot for the next status already holds
            // the new count.
            s.retries.exchange(step.retry);
            if (s.services && s.services->retry_pair) {
                spawn(s.services.get(), [services = s.services, id = s.view_id, n = step.retry] {
                    services->retry_pair(id, n);
                });
            }
            return;
        case state::Step::Kind::Ended:
            session_ended(s);
            return;
        case state::Step::Kind::Nothing:
            return;
    }
}

extern "C" void view_session(void*, int32_t) {}

extern "C" void view_control(void* user, const char* name_text, const char* value_text) {
    auto& s = *static_cast<ViewShared*>(user);
    const std::string name = native_text(name_text);
    const std::string value = native_text(value_text);
    // A pair message is handled entirely here and returns, so its raw value does not reach the
    // general forwarding below; the interface gets the payload from pair_offer instead.
    if (name == "pair") {
        if (s.claim) return;
        if (auto payload = pair_offer(s, value)) {
            s.app.emit("engine-session-control",
                       json{{"id", s.view_id}, {"key", "pair"}, {"value", *payload}});
        }
        return;
    }
    // The arrival of a size message is what the tally takes as the time of the first picture.
    if (name == "size") s.tally.lock()->first_picture(s.now_us());
    if (control::forwarded(name)) {
        s.app.emit("engine-session-control",
                   json{{"id", s.view_id}, {"key", name}, {"value", value}});
    }
    if (to_agents(name)) tell_agents(s, name, value);
}

// Takes the finished session from the tally and hands it to the runtime, because sending can
// block. When finish has nothing to give, nothing is sent. The job owns the id, the report and a
// share of the services, so it does not need the view any more.
void report_end(ViewShared& s) {
    auto done = s.tally.lock()->finish(s.now_us());
    if (!done || !s.services) return;
    spawn(s.services.get(),
          [services = s.services, id = std::move(done->first), report = std::move(done->second)] {
              send_report(*services, id, report);
          });
}

void send_report(const Services& services, const std::string& session_id,
                 const account::sessions::SessionReport& report) {
    auto client = services.client();
    // With no client ready the report is dropped, without a log line.
    if (!client) return;
    auto failed = client->session_report(session_id, report);
    // A network failure earns one more attempt after the pause, which holds this thread for the
    // whole wait. Other failures are logged at once. The log line gives the result of the last
    // attempt.
    if (failed && failed->code == account::failure::kNetwork) {
        pause_for(timer_of(&services), kReportRetryUs);
        failed = client->session_report(session_id, report);
    }
    log_as(kAppTag, report_line(session_id, report,
                                failed ? "not reported (" + failed->code + ")" : "reported"));
}

std::string report_line(const std::string& session_id,
                        const account::sessions::SessionReport& report, const std::string& result) {
    const bool relay = report.path == account::sessions::Path::relay;
    // The ten values fill the ten placeholders by position, so the template and the list must
    // change together. A missing loss reads "loss -%".
    return fill(
        "session {}: {} s {}, picture in {} ms, rtt {} ms, {}/{} kbit/s, loss {}%, {} fps: {}",
        {session_id, std::to_string(report.duration_s), relay ? "Relay" : "Direct",
         or_dash(report.connect_ms), or_dash(report.rtt_ms), or_dash(report.kbps_avg),
         or_dash(report.kbps_max), or_dash(report.loss_pct), or_dash(report.fps), result});
}

}  // namespace engine
