/*
 * Finds a connection to the application, or the message that tells the user why there is none.
 * connect tries the socket once, uses the marker to choose between reporting and launching, then
 * polls until a deadline. The marker is looked at before the launcher runs, so an application that
 * lives without listening is not started a second time.
 */
#include "mcp/bridge/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "mcp/bridge/conn.h"
#include "mcp/bridge/launch.h"
#include "mcp/names.h"
#include "mcp/text.h"
#include "mcp/tools/result.h"

namespace mcp::bridge {
namespace {

using mcp::tools::ErrorCode;

constexpr uint64_t kRetryUs = 200'000;
constexpr uint64_t kGiveUpEarlyUs = 2'000'000;

constexpr std::string_view kStranger = "Halvane's channel was opened by another program; ask the user to restart Halvane";
constexpr std::string_view kAgentsOff =
    "AI agents are turned off in Halvane; ask the user to turn them on: Settings → AI agents («Настройки → ИИ-агенты»)";
constexpr std::string_view kNotRunning =
    "Halvane is not running and could not be started; ask the user to open Halvane and sign in";
constexpr std::string_view kNotListening =
    "Halvane is running but AI agents are turned off (or the user is not signed in); ask the user to open Halvane → "
    "Settings → AI agents";

Connected fail(std::string_view message) { return Connected{Fd(), tools::error(ErrorCode::Disabled, message)}; }

// A variable that is set but empty still wins over the fallback.
std::string from_env(const char* name, std::optional<std::string> fallback) {
    if (const char* v = std::getenv(name)) return v;
    return fallback.value_or(std::string());
}

}  // namespace

Env Env::real() {
    Env env;
    env.socket_path = from_env("HALVANE_MCP_SOCKET", names::address());
    env.marker_path = from_env("HALVANE_MCP_MARKER", names::run_marker());
    env.version = std::string(names::kAppVersion);
    env.launcher = [] { return launch::start(); };
    return env;
}

Connected connect(const Env& env, Ports& ports) {
    Ports::Attempt first = ports.connect(env.socket_path);
    if (first.how == Ports::Try::Ok) return Connected{std::move(first.fd), nullptr};
    if (first.how == Ports::Try::Denied || first.how == Ports::Try::Stranger) return fail(kStranger);
    if (ports.alive(env.marker_path)) return fail(kAgentsOff);
    if (!env.launcher || !env.launcher()) return fail(kNotRunning);
    const uint64_t deadline = ports.now_us() + env.launch_wait_us;
    while (ports.now_us() < deadline) {
        ports.sleep_us(kRetryUs);
        Ports::Attempt again = ports.connect(env.socket_path);
        if (again.how == Ports::Try::Ok) return Connected{std::move(again.fd), nullptr};
        // Unlike on the first attempt, Denied does not end the wait here; the next round tries
        // again.
        if (again.how == Ports::Try::Stranger) return fail(kStranger);
        // With the default 20 s wait, a process that is up but still not listening is given up
        // after about 18 s; with a wait under 2 s, after the first failed retry.
        if (ports.alive(env.marker_path) && ports.now_us() + kGiveUpEarlyUs > deadline) break;
    }
    // The marker is read afresh, so a process that died during the wait is reported as not
    // running.
    return fail(ports.alive(env.marker_path) ? kNotListening : kNotRunning);
}

std::optional<std::string> own_cwd() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return lossy_utf8(buf.data());
        // ERANGE means the path did not fit. The buffer doubles from 4096 bytes, and the last try
        // is made with 2 MiB.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace mcp::bridge
