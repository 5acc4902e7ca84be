// What the act runner adds, in two runs, each row against its baseline in the same run.
// On a scripted engine port (inputs taken and acknowledged at once, a picture that never changes,
// so each input act settles "no change" after 400 ms) on the steady clock:
// - one-click and one-key batches as (wall time − settled_ms), against batches that the limits
//   refuse before anything runs (goal: p50 at most 20 ms above);
// - 50 cursor_position in one batch, against a batch of one (goal: at most 50 ms more);
// - typing 2,000 characters by Unicode as (wall time − settled_ms), against the same 2,000
//   character events handed to the port's bare input (retried while busy) for the same view
//   (goal: at most 1.2 times).
// On a real session (a 1920x1080 test desktop hosted by halvane-endpoint, the application side in
// this process): 100 act screenshots against the port's bare capture at 1366 pixels, quality 80,
// taken in turn; then one-click acts as (wall − settled_ms), on the test desktop and once it has
// gone on the still bare screen, and one-key acts there, against refused acts; 50 cursor_position
// in one act against one; typing 2,000 characters by Unicode as (wall − settled_ms) against the
// same character events pushed through the port's bare input, retried while busy, in turn. Prints
// p50 and p99 of each and the goals' comparisons.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/act/batch.h"
#include "mcp/sessions/clock.h"
#include "real_agent_session.h"
#include "support/scripted_agent_engine.h"

namespace {

using nlohmann::json;
using mcp::tools::Action;
using mcp::tools::Kind;
using Ms = std::chrono::duration<double, std::milli>;
constexpr int kInputActs = 60;
constexpr int kRefused = 2000;
constexpr int kShots = 100;
constexpr int kRealClicks = 40;
constexpr int kRealRefused = 500;
constexpr int kRealKeys = 40;
constexpr int kRealCursorActs = 100;
constexpr int kRealTypings = 10;
constexpr int kCursorActs = 200;
constexpr int kCursorsInOne = 50;
constexpr int kTypings = 20;
constexpr size_t kTypedChars = 2000;

json run(mcp::act::Runner& runner, mcp::tools::ActArgs args) {
    boost::asio::io_context io;
    json out;
    boost::asio::co_spawn(io, mcp::act::run_act(runner, std::move(args)),
                          [&out](std::exception_ptr e, json r) {
                              if (e) std::rethrow_exception(e);
                              out = std::move(r);
                          });
    io.run();
    return out;
}

double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

struct Bench {
    testsupport::ScriptedAgentEngine engine;
    mcp::act::Live live;
    mcp::act::State state;
    std::shared_ptr<mcp::sessions::Clock> clock = mcp::sessions::system_clock();
    mcp::act::Runner runner{engine, "v1", live, state, std::make_shared<std::atomic<bool>>(false),
                            {}, {}, *clock};

    Bench() {
        engine.show(1, mcp::engine::Gray{std::vector<uint8_t>(192 * 108, 90), 192, 108});
        state.shot_geometry = mcp::act::ShotGeometry{1366, 768, 1920, 1080};
    }

    // The batch's wall time in ms, less its first result's settled_ms when settled is set; a
    // negative value when the batch failed.
    double timed(const std::vector<Action>& actions, bool settled) {
        const auto start = std::chrono::steady_clock::now();
        const json r = run(runner, {"s", actions, mcp::tools::ShotMode::Never});
        const double wall = Ms(std::chrono::steady_clock::now() - start).count();
        engine.take_calls();
        engine.take_events();
        const json& results = r["structuredContent"]["results"];
        for (const json& one : results) {
            if (!one.value("ok", false)) {
                std::fprintf(stderr, "the act failed: %s\n", r.dump().c_str());
                return -1;
            }
        }
        return settled ? wall - results[0]["settled_ms"].get<double>() : wall;
    }

    // The same acts repeated: their times, or empty when one failed.
    std::vector<double> repeated(int n, const std::vector<Action>& actions, bool settled) {
        std::vector<double> out;
        for (int i = 0; i < n; ++i) {
            const double t = timed(actions, settled);
            if (t < 0) return {};
            out.push_back(t);
        }
        return out;
    }

    // The character events of the text handed straight to the port, each retried while busy.
    double bare_chars(const std::string& ascii) {
        const auto start = std::chrono::steady_clock::now();
        for (const char c : ascii) {
            const auto e = mcp::act::char_event(static_cast<char32_t>(c));
            while (engine.input("v1", e) == mcp::engine::InputCode::NotSent) {
            }
        }
        const double wall = Ms(std::chrono::steady_clock::now() - start).count();
        engine.take_calls();
        engine.take_events();
        return wall;
    }
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void row(const char* name, const std::vector<double>& v, const char* indent = "") {
    std::printf("%s%-50s p50 %8.3f ms  p99 %8.3f ms\n", indent, name, at(v, 0.5), at(v, 0.99));
}

void real_row(const char* name, const std::vector<double>& v) {
    row(name, v, "  ");
}

// One-click and one-key acts against refused ones, with their goal.
void input_rows(const char* indent, const char* click_name, const char* key_name,
                const std::vector<double>& clicks, const std::vector<double>& keys,
                const std::vector<double>& refused) {
    row(click_name, clicks, indent);
    row(key_name, keys, indent);
    row("refused act:", refused, indent);
    std::printf("%sclick - refused p50 %.2f ms, key - refused p50 %.2f ms (goal <= 20)\n", indent,
                at(clicks, 0.5) - at(refused, 0.5), at(keys, 0.5) - at(refused, 0.5));
}

// The rows both runs have: 50 cursor_position in one act against one, and typing against the bare
// character inputs, with their goals.
void cursor_and_typing(const char* indent, const std::vector<double>& cursor_one,
                       const std::vector<double>& cursor_fifty, const std::vector<double>& typed,
                       const std::vector<double>& bare) {
    row("1 x cursor_position:", cursor_one, indent);
    row("50 x cursor_position in one act:", cursor_fifty, indent);
    std::printf("%s50 in one less 1: p50 %.3f ms (goal <= 50), ratio %.2f\n", indent,
                at(cursor_fifty, 0.5) - at(cursor_one, 0.5),
                at(cursor_fifty, 0.5) / at(cursor_one, 0.5));
    row("type 2,000 by Unicode (wall - settled_ms):", typed, indent);
    row("2,000 bare char inputs:", bare, indent);
    std::printf("%stype / bare p50 ratio %.2f (goal <= 1.2)\n", indent,
                at(typed, 0.5) / at(bare, 0.5));
}

int scripted() {
    Bench b;
    mcp::tools::Click click;
    click.coordinate = mcp::tools::Point{683, 384};
    const Action one_click{Kind::LeftClick, click};
    mcp::tools::Action::Key key;
    key.text = "a";
    const Action one_key{Kind::Key, key};
    const Action cursor{Kind::CursorPosition, Action::CursorPosition{}};
    mcp::tools::Action::Type type;
    type.text = std::string(kTypedChars, 'a');
    type.method = mcp::tools::TypeMethod::Unicode;
    const Action typing{Kind::Type, type};

    const auto clicks = b.repeated(kInputActs, {one_click}, true);
    const auto keys = b.repeated(kInputActs, {one_key}, true);
    const auto cursor_one = b.repeated(kCursorActs, {cursor}, false);
    const auto cursor_fifty =
        b.repeated(kCursorActs, std::vector<Action>(kCursorsInOne, cursor), false);
    std::vector<double> typed, bare;
    for (int i = 0; i < kTypings; ++i) {
        typed.push_back(b.timed({typing}, true));
        bare.push_back(b.bare_chars(type.text));
    }
    if (clicks.empty() || keys.empty() || cursor_one.empty() || cursor_fifty.empty() ||
        std::any_of(typed.begin(), typed.end(), [](double t) { return t < 0; }))
        return 1;
    // Refused batches answer an error, which timed() counts as a failure.
    std::vector<double> refusals;
    for (int i = 0; i < kRefused; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const json r = run(b.runner, {"s", std::vector<Action>(51, one_click),
                                      mcp::tools::ShotMode::Never});
        refusals.push_back(Ms(std::chrono::steady_clock::now() - start).count());
        if (!r.value("isError", false)) return 1;
    }

    input_rows("", "click (wall - settled_ms):", "key (wall - settled_ms):", clicks, keys,
               refusals);
    cursor_and_typing("", cursor_one, cursor_fifty, typed, bare);
    return 0;
}

int real_session() {
    benchrig::RealAgentSession rig;
    if (!rig.ok()) {
        std::fprintf(stderr, "no real session: %s\n", rig.error().c_str());
        return 1;
    }
    // Appends the act's wall time; false when it failed.
    const auto timed_act = [&](const json& actions, std::vector<double>& out) {
        const auto start = std::chrono::steady_clock::now();
        const json r = rig.act(actions);
        out.push_back(ms_since(start));
        if (r.value("isError", true)) std::fprintf(stderr, "the act failed: %s\n", r.dump().c_str());
        return !r.value("isError", true);
    };
    const json screenshot = json::array({{{"action", "screenshot"}}});
    std::vector<double> shots, captures;
    for (int i = 0; i < kShots; ++i) {
        if (!timed_act(screenshot, shots)) return 1;
        const auto start = std::chrono::steady_clock::now();
        const auto bare = rig.port().capture(benchrig::RealAgentSession::kView, std::nullopt, 1366,
                                             false, 80);
        captures.push_back(ms_since(start));
        if (!bare) return 1;
    }
    const json click = json::array({{{"action", "left_click"}, {"coordinate", {683, 384}}}});
    // (wall − settled_ms) of n acts; false when one failed.
    const auto settled_acts = [&](const json& actions, int n, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const json r = rig.act(actions);
            const double wall = ms_since(start);
            const json& result = r["structuredContent"]["results"][0];
            if (!result.value("ok", false)) {
                std::fprintf(stderr, "the act failed: %s\n", r.dump().c_str());
                return false;
            }
            out.push_back(wall - result["settled_ms"].get<double>());
        }
        return true;
    };
    // On the test desktop its band moves all the time, so each act first learns for 150 ms which
    // pixels move by themselves; on the bare root window nothing moves.
    std::vector<double> band_clicks, clicks, keys, refused;
    if (!settled_acts(click, kRealClicks, band_clicks)) return 1;
    rig.stop_desktop();
    if (!settled_acts(click, kRealClicks, clicks)) return 1;
    const json key = json::array({{{"action", "key"}, {"text", "a"}}});
    if (!settled_acts(key, kRealKeys, keys)) return 1;
    const json too_many(std::vector<json>(51, click[0]));
    for (int i = 0; i < kRealRefused; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const json r = rig.act(too_many);
        refused.push_back(ms_since(start));
        if (!r.value("isError", false)) return 1;
    }
    const json cursor = json::array({{{"action", "cursor_position"}}});
    const json fifty(std::vector<json>(kCursorsInOne, cursor[0]));
    std::vector<double> cursor_one, cursor_fifty;
    for (int i = 0; i < kRealCursorActs; ++i) {
        if (!timed_act(cursor, cursor_one) || !timed_act(fifty, cursor_fifty)) return 1;
    }
    const std::string text(kTypedChars, 'a');
    const json typing = json::array({{{"action", "type"}, {"text", text}, {"method", "unicode"}}});
    std::vector<double> typed, bare;
    for (int i = 0; i < kRealTypings; ++i) {
        if (!settled_acts(typing, 1, typed)) return 1;
        const double t = rig.bare_chars(text);
        if (t < 0) {
            std::fprintf(stderr, "the bare inputs failed\n");
            return 1;
        }
        bare.push_back(t);
    }
    std::printf("real session, 1920x1080 test desktop\n");
    real_row("act screenshot (goal: p50 <= 100):", shots);
    real_row("bare capture 1366 q80:", captures);
    std::printf("  screenshot - capture p50 %.2f ms (goal <= 25), ratio %.2f\n",
                at(shots, 0.5) - at(captures, 0.5), at(shots, 0.5) / at(captures, 0.5));
    real_row("click on the moving desktop (wall - settled_ms):", band_clicks);
    input_rows("  ", "click on a still screen (wall - settled_ms):",
               "key on a still screen (wall - settled_ms):", clicks, keys, refused);
    cursor_and_typing("  ", cursor_one, cursor_fifty, typed, bare);
    return 0;
}

}  // namespace

int main() {
    if (const int failed = scripted()) return failed;
    return real_session();
}
