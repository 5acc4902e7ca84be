// The viewer connection as the application assembles it (halvane-binding run), on loopback
// through the local rendezvous and account services against the endpoint tool's host: progress,
// the picture's size, the close with its session report, ask mode and the answers of failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_process.h"
#include "binding_host.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The endpoint tool's host with the pattern picture; its registered id.
struct PatternHost {
    // With a password given on its standard input (and more flags).
    PatternHost(const std::string& rv, const std::string& state, const std::string& password,
                std::vector<std::string> more = {})
        : process(HALVANE_ENDPOINT_BIN, with_password(rv, state, std::move(more)), {}, password) {
        // Read in the body, because id is declared after process and does not exist yet while
        // process is being built.
        read_id();
    }
    // Asking on its standard input for each request.
    PatternHost(const std::string& rv, const std::string& state)
        : process(HALVANE_ENDPOINT_BIN, args(rv, state, {"--ask", "prompt"}), {}) {
        // No input line is passed, so the tool's standard input stays open and a test can answer a
        // request later through process.send_line.
        read_id();
    }
    // Takes the id from the first line that starts with "status 1 ", a prefix of 9 characters, and
    // keeps only the digits after it: "status 1 123 456 789" gives "123456789". When no such line
    // comes within 20 seconds, wait_line returns "" and id stays empty.
    void read_id() {
        const std::string line = process.wait_line(
            [](const std::string& l) { return l.rfind("status 1 ", 0) == 0; }, 20s);
        for (char c : line.size() > 9 ? line.substr(9) : "")
            if (c >= '0' && c <= '9') id.push_back(c);
    }
    static std::vector<std::string> args(const std::string& rv, const std::string& state,
                                         std::vector<std::string> extra) {
        std::vector<std::string> a = {"host", "--rv", rv, "--state", state, "--pattern", "640x360"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    static std::vector<std::string> with_password(const std::string& rv, const std::string& state,
                                                  std::vector<std::string> more) {
        // The flag goes in front of the caller's own, and the password itself travels on standard
        // input, not in the argument list.
        more.insert(more.begin(), "--password-stdin");
        return args(rv, state, std::move(more));
    }
    itest::ToolProcess process;
    std::string id;
};

// Gives each test its own directory, rendezvous service and account service. The member order
// matters: dir_ comes first because both services are built on paths inside it, and it is
// destroyed last, after they are gone.
class ViewerConnectTool : public ::testing::Test {
  protected:
    ViewerConnectTool()
        : dir_("halvane-viewconn"), rendezvous_(dir_.sub("rv")), service_(dir_.sub("account")) {}

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test starts its tools
        // against a service that is down.
        ASSERT_TRUE(rendezvous_.running() && service_.running());
        rv = "127.0.0.1:" + std::to_string(rendezvous_.port());
        env = {"BRELLIX_RV=" + rv, "BRELLIX_API_URL=" + service_.base()};
        // The viewer's data directory; log() reads the engine's log from below it, so a test that
        // checks the log must start its viewer with this path.
        data = dir_.sub("app");
    }

    // The progress objects of the command with that sequence number, in order.
    static std::vector<json> progress(itest::HostTool& tool, int seq) {
        std::vector<json> out;
        // The filter by sequence number matters because one viewer process makes several attempts
        // in some tests, and their lines end up in the same output.
        for (const auto& j : tool.all([&](const json& l) {
                 return itest::HostTool::progress_of(l, seq);
             }))
            out.push_back(j["message"]);
        return out;
    }
    static std::vector<std::string> states(const std::vector<json>& objects) {
        std::vector<std::string> out;
        // An object without a state becomes "", which keeps the positions the same as in objects.
        for (const auto& p : objects) out.push_back(p.value("state", ""));
        return out;
    }
    // The attempt's first answer: "auth", "failed" or "connected".
    static json answer(itest::HostTool& tool, int seq) {
        return tool.line_where([&](const json& l) {
            // Lines of earlier attempts are passed over here, and so are steps such as "resolving"
            // or "awaiting_host" below, since they do not settle the attempt.
            if (!itest::HostTool::progress_of(l, seq)) return false;
            const std::string state = l["message"].value("state", "");
            return state == "auth" || state == "failed" || state == "connected";
        });
    }
    std::string log() { return itest::read_all(data + "/state/engine.log"); }

    itest::TempDir dir_;
    itest::RendezvousProcess rendezvous_;
    itest::AccountProcess service_;
    std::string rv, data;
    std::vector<std::string> env;
};

// One viewer process makes both connections in turn, each to a fresh host, and closes each before
// the next. The log is checked at the end, with ids holding the sessions in the order of the
// cases.
TEST_F(ViewerConnectTool, PasswordModeConnectsShowsThePictureAndReportsOnClose) {
    itest::HostTool viewer(data, env, dir_.sub("account") + "/mail.txt");
    // Directly, then through the rendezvous service's relay: the report's path is what the
    // statistics said.
    struct Case {
        bool relay;
        const char* path;
    };
    std::vector<std::string> ids;
    for (const Case c : {Case{false, "Direct"}, Case{true, "Relay"}}) {
        SCOPED_TRACE(c.path);
        // Each case has its own state directory, "host-Direct" or "host-Relay", so the second host
        // does not start from the first one's state.
        PatternHost host(rv, dir_.sub(std::string("host-") + c.path), "loop pass");
        ASSERT_EQ(host.id.size(), 9u);
        // The address is sent with a space after the third digit, "123456789" as "123 456789", so
        // the test also covers an id typed in groups.
        const int seq = viewer.connect(
                                    {{"address", host.id.substr(0, 3) + " " + host.id.substr(3)},
                                     {"password", "loop pass"},
                                     {"relay", c.relay}});
        // The reply only carries the session's id; how the connection went is told by the progress
        // lines and events that follow.
        const json opened = viewer.reply(seq);
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        const std::string id = opened["ok"];
        ids.push_back(id);
        const json size = viewer.event("engine-session-control", [&](const json& p) {
            return p.value("id", "") == id && p.value("key", "") == "size";
        });
        // The same size the host was given with --pattern, so the value has come from the host's
        // picture.
        EXPECT_EQ(size.value("value", ""), "640x360");

        const auto steps = progress(viewer, seq);
        const auto seen = states(steps);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "resolving");
        EXPECT_EQ(seen.back(), "connected");
        // Only the direct case must show "punching"; for the relay the test neither demands nor
        // forbids it.
        if (!c.relay) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), "punching"), seen.end());
        }
        // Times may repeat but not run backwards. Starting at 0 lets the first step pass with
        // whatever time it has.
        uint64_t last = 0;
        for (const auto& p : steps) {
            // Still the first attempt at each step: the connection came about without a retry.
            EXPECT_EQ(p["attempt"], 1);
            EXPECT_GE(p["t_mono_ms"].get<uint64_t>(), last);
            last = p["t_mono_ms"];
        }

        // A reply without an "error" key yields the default "none", so this passes only when the
        // close was not refused.
        EXPECT_EQ(viewer.call("engine_close", {{"id", id}}).value("error", "none"), "none");
        EXPECT_EQ(service_.requests("POST /v1/sessions/" + id + "/report", 1), 1);
        // The same view again: nothing to close.
        EXPECT_TRUE(viewer.call("engine_close", {{"id", id}}).contains("ok"));
    }
    // The viewer is ended before its log is read, so the text is final.
    EXPECT_EQ(viewer.finish(), 0);
    const std::string text = log();
    ASSERT_EQ(ids.size(), 2u);
    for (size_t i = 0; i < ids.size(); ++i) {
        // The id ties the log line to its case: ids[0] is the direct session and ids[1] the
        // relayed one. The line is cut at its newline so that the checks below cannot match text
        // from another session.
        const size_t at = text.find("session " + ids[i] + ": ");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(i == 0 ? " s Direct, " : " s Relay, "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(": reported")) << line;
    }
}

// Both ends are the application here, in two processes with separate data directories. The host is
// driven by commands: start, wait until online, set the password, and only then may the viewer
// connect.
TEST_F(ViewerConnectTool, PasswordModeAgainstTheApplicationsOwnHost) {
    itest::HostTool viewer(data, env, dir_.sub("account") + "/mail.txt");
    // Once the viewer has signed up, the host runs on the account the keychain now holds.
    const json unknown = viewer.call("engine_close", {{"id", "none"}});
    // Closing an id that was never opened is answered with a null "ok", not with an error.
    ASSERT_TRUE(unknown.contains("ok") && unknown["ok"].is_null()) << unknown.dump();
    itest::HostTool host(dir_.sub("host-app"), env, "");
    const json started = host.call("engine_host_start");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    // Being online is not enough: the event must also carry permanent_id, which the viewer uses as
    // the address below.
    const json online = host.event("engine-host", [](const json& s) {
        return s.value("online", false) && s.contains("permanent_id");
    });
    ASSERT_TRUE(online.is_object());
    ASSERT_TRUE(host.call("engine_set_unattended", {{"password", "own passphrase"}}).contains("ok"));

    const int seq = viewer.connect(
                                {{"address", online["permanent_id"]}, {"password", "own passphrase"}});
    const json opened = viewer.reply(seq);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string id = opened["ok"];
    ASSERT_TRUE(viewer
                    .line_where([&](const json& l) {
                        return itest::HostTool::progress_of(l, seq) &&
                               l["message"].value("state", "") == "connected";
                    })
                    .is_object());
    // The host must see the session too. is_object turns away a status whose "session" is present
    // but null.
    EXPECT_TRUE(
        host.event("engine-host",
                   [](const json& s) { return s.contains("session") && s["session"].is_object(); })
            .is_object());
    EXPECT_EQ(viewer.call("engine_close", {{"id", id}}).value("error", "none"), "none");
    EXPECT_EQ(service_.requests("POST /v1/sessions/" + id + "/report", 1), 1);
    EXPECT_EQ(viewer.finish(), 0);
    EXPECT_EQ(host.finish(), 0);
}

// Runs the same request twice, answered "y" and then "n". The order inside a round is the point:
// the viewer has to be seen waiting before the answer is sent, so that "awaiting_host" is proved
// to come from the open question.
TEST_F(ViewerConnectTool, AskModeWaitsForTheHostsAnswer) {
    itest::HostTool viewer(data, env, dir_.sub("account") + "/mail.txt");
    struct Case {
        const char* answer;
        const char* last_state;
    };
    for (const Case c : {Case{"y", "connected"}, Case{"n", "failed"}}) {
        SCOPED_TRACE(c.answer);
        // The constructor without a password starts the host with "--ask prompt" and leaves its
        // input open for the answer.
        PatternHost host(rv, dir_.sub(std::string("host-") + c.answer));
        const int seq = viewer.connect({{"address", host.id}});
        const json opened = viewer.reply(seq);
        // The view is opened although nobody has answered yet; acceptance or refusal arrives later
        // as progress.
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        const std::string asked = host.process.wait_line(
            [](const std::string& l) { return l.starts_with("request "); }, 20s);
        ASSERT_FALSE(asked.empty());
        const json waiting = viewer.line_where([&](const json& l) {
            return itest::HostTool::progress_of(l, seq) &&
                   l["message"].value("state", "") == "awaiting_host";
        });
        ASSERT_TRUE(waiting.is_object());
        // The confirmation code the host's user sees.
        const std::string code = asked.substr(asked.rfind(" code ") + 6);
        // The code is whatever follows the last " code " (6 characters) in the request line. It is
        // looked for in the whole message, so the test does not fix which field carries it.
        EXPECT_NE(waiting["message"].dump().find(code), std::string::npos) << waiting.dump();
        host.process.send_line(c.answer);
        ASSERT_TRUE(viewer
                        .line_where([&](const json& l) {
                            return itest::HostTool::progress_of(l, seq) &&
                                   l["message"].value("state", "") == c.last_state;
                        })
                        .is_object());
        // Nothing may follow the outcome: it has to be the last state seen so far, not just one
        // among them.
        EXPECT_EQ(states(progress(viewer, seq)).back(), c.last_state);
        const json closed = viewer.call("engine_close", {{"id", opened["ok"]}});
        // A refused attempt is closed in the same way as a connected one.
        EXPECT_TRUE(closed.contains("ok")) << closed.dump();
    }
    EXPECT_EQ(viewer.finish(), 0);
}

// The two attempts that must fail come first and the right password last, all against one host and
// from one viewer, so the final part also shows that earlier refusals do not lock the viewer out.
TEST_F(ViewerConnectTool, AHostThatWantsAPasswordSaysWrongAndPicturesAnswer) {
    itest::HostTool viewer(data, env, dir_.sub("account") + "/mail.txt");
    PatternHost host(rv, dir_.sub("host-auth"), "loop pass");
    // The pattern host also takes requests, and declines them with nobody to answer: without a
    // password the attempt is rejected; a wrong one is "auth" "wrong".
    struct Case {
        // A json value rather than a string, because the first case sends null to stand for no
        // password.
        json password;
        const char* state;
        json detail;
    };
    for (const Case& c : {Case{nullptr, "failed", {{"reason", "rejected"}}},
                          Case{"not it", "auth", {{"auth", "wrong"}}}}) {
        SCOPED_TRACE(c.state);
        const int seq = viewer.connect({{"address", host.id}, {"password", c.password}});
        const json opened = viewer.reply(seq);
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        const json last = answer(viewer, seq);
        ASSERT_TRUE(last.is_object()) << json(progress(viewer, seq)).dump();
        EXPECT_EQ(last["message"]["state"], c.state) << json(progress(viewer, seq)).dump();
        // The detail is compared as a whole, so an extra field would fail the test as well.
        EXPECT_EQ(last["message"]["detail"], c.detail);
        EXPECT_TRUE(viewer.call("engine_close", {{"id", opened["ok"]}}).contains("ok"));
    }

    const int seq = viewer.connect({{"address", host.id}, {"password", "loop pass"}});
    const json opened = viewer.reply(seq);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(viewer
                    .line_where([&](const json& l) {
                        return itest::HostTool::progress_of(l, seq) &&
                               l["message"].value("state", "") == "connected";
                    })
                    .is_object());
    // The pattern host's background may not have come yet: a data URL or null, never an error.
    const json snapshot = viewer.call("engine_snapshot", {{"id", opened["ok"]}});
    ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
    EXPECT_TRUE(snapshot["ok"].is_null() ||
                snapshot["ok"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    // Unlike engine_close, which accepts an unknown id, a snapshot of one is an error.
    EXPECT_EQ(viewer.call("engine_snapshot", {{"id", "none"}})["error"], "no such session");
    const json own = viewer.call("engine_own_wallpaper");
    // Only the presence of "ok" is checked, since the value depends on the machine the test runs
    // on.
    ASSERT_TRUE(own.contains("ok")) << own.dump();
    EXPECT_TRUE(viewer.call("engine_close", {{"id", opened["ok"]}}).contains("ok"));
    EXPECT_EQ(viewer.finish(), 0);
}

// The counterpart to the null password above: with "--ask none" the same kind of attempt ends in
// "auth" with "required", where a host that takes requests gives "failed" with "rejected". The
// viewer sends no password although the host has one.
TEST_F(ViewerConnectTool, AHostThatTakesNoRequestsSaysAPasswordIsRequired) {
    itest::HostTool viewer(data, env, dir_.sub("account") + "/mail.txt");
    PatternHost host(rv, dir_.sub("host-none"), "loop pass", {"--ask", "none"});
    const int seq = viewer.connect({{"address", host.id}});
    const json opened = viewer.reply(seq);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const json last = answer(viewer, seq);
    ASSERT_TRUE(last.is_object()) << json(progress(viewer, seq)).dump();
    EXPECT_EQ(last["message"]["state"], "auth") << json(progress(viewer, seq)).dump();
    EXPECT_EQ(last["message"]["detail"], (json{{"auth", "required"}}));
    EXPECT_TRUE(viewer.call("engine_close", {{"id", opened["ok"]}}).contains("ok"));
    EXPECT_EQ(viewer.finish(), 0);
}

// Each of these connects must be refused in its reply, so there is no session id and nothing to
// close afterwards.
TEST_F(ViewerConnectTool, FailuresAnswerTheirTextAndLeaveNoView) {
    itest::HostTool viewer(data, env, dir_.sub("account") + "/mail.txt");
    // The secret has 64 characters but the host key only two. The case that uses it also gives a
    // nine-digit address, and still has to end in "not_found".
    const json bad_pair = {{"secret", std::string(64, 'a')}, {"host_key", "12"}};
    struct Case {
        json args;
        const char* error;
    };
    for (const auto& c : {Case{{{"address", "no digits"}}, "not_found"},
                          Case{{{"address", ""}}, "not_found"},
                          Case{{{"address", "123456789"}, {"pair", bad_pair}}, "not_found"}}) {
        SCOPED_TRACE(c.args.dump());
        // A reply without an error gives "", which matches none of the expected texts, so an
        // attempt that opened a view would fail here.
        EXPECT_EQ(viewer.reply(viewer.connect(c.args)).value("error", ""), c.error);
    }
    // All three were turned down before a session was asked of the account service.
    EXPECT_EQ(service_.requests("POST /v1/sessions"), 0);
    EXPECT_EQ(viewer.finish(), 0);
}

}  // namespace

// Covers a start with an empty last argument, where the other tests' viewers get the path of
// mail.txt. Commands of the table still answer, while connecting is refused.
TEST_F(ViewerConnectTool, SignedOutStartServesTheTableAndRefusesTheRest) {
    itest::HostTool tool(data, env, "");
    // The whole reply is compared, "seq" 1 included, so this has to stay the first command sent to
    // the tool.
    EXPECT_EQ(tool.call("auth_config"), (json{{"reply", "auth_config"}, {"seq", 1}, {"ok", true}}));
    EXPECT_EQ(tool.call("engine_config")["ok"], (json{{"host", true}, {"viewer", true}}));
    // "ENGINE_CONFIG" shows that names are matched by case, since engine_config was answered just
    // above.
    for (const char* name : {"ENGINE_CONFIG", "view_close"})
        EXPECT_EQ(tool.call(name)["error"], "Command " + std::string(name) + " not found") << name;
    // The string "no" is not converted to false; the error names both the argument and the
    // command.
    EXPECT_EQ(tool.call("set_close_to_tray", {{"enabled", "no"}})["error"],
              "invalid args `enabled` for command `set_close_to_tray`: invalid type: string, "
              "expected a boolean");
    // The address is nine digits long, so the refusal comes from the missing sign-in and not from
    // its form.
    EXPECT_EQ(tool.reply(tool.connect({{"address", "123456789"}}))["error"], "signed_out");
    EXPECT_EQ(tool.finish(), 0);
}
