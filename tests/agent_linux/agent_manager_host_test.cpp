// The agent manager against a real host: a viewer context in an engine's views with the binding's
// own callbacks, connected by password to halvane-endpoint hosting a private X server (openbox,
// the agent test window) through the local rendezvous service; a file copied there is saved. The manager is the services'
// agent sink, with a hand-made agent session on the view; its file tools drop files on the host
// and fetch a copied one.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/native/view_close.h"
#include "fake_app.h"
#include "mcp/act/batch.h"
#include "mcp/engine/native_engine.h"
#include "mcp/sessions/agents.h"
#include "mcp/sessions/files_call.h"
#include "mcp_sessions/agents_fixture.h"
#include "rendezvous_process.h"
#include "support/agent_desktop.h"
#include "support/agent_viewer.h"
#include "support/build_path.h"
#include "support/x_selection_owner.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::AgentDesktop;
using test_support::ChildProcess;
using test_support::eventually;


std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the host's clipboard gives for `target`, read with xclip; empty when it gives nothing.
std::string host_clipboard(const std::string& display, const std::string& target) {
    const std::string command =
        "xclip -display '" + display + "' -o -selection clipboard -t '" + target + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(AgentManagerHost, AnAgentSessionOnARealHostThroughTheBindingsCallbacks) {
    AgentDesktop desktop;
    if (!desktop.ok()) GTEST_SKIP() << desktop.error();
    itest::TempDir dir{"agent_manager_host"};
    itest::RendezvousProcess rv{dir.sub("rv")};
    ASSERT_TRUE(rv.running());
    ChildProcess window;
    ASSERT_TRUE(desktop.start_window(window, {}, dir.sub("window.log")));
    const std::string offered = dir.sub("offered.bin");
    std::string content;
    for (int i = 0; i < 300'000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    std::ofstream(offered, std::ios::binary) << content;
    std::filesystem::create_directories(dir.sub("drops"));
    itest::ToolProcess host(HALVANE_ENDPOINT_BIN,
                            {"host", "--rv", "127.0.0.1:" + std::to_string(rv.port()), "--state",
                             dir.sub("host"), "--display", desktop.display(), "--ask", "accept",
                             "--password-stdin", "--clipboard"},
                            {"ZENTRA_DROP_DIR=" + dir.sub("drops")}, "host password");
    const std::string id_line =
        host.wait_line([](const std::string& l) { return l.rfind("status 1 ", 0) == 0; }, 20s);
    ASSERT_FALSE(id_line.empty());
    uint64_t target = 0;
    for (char c : id_line.substr(9))
        if (c >= '0' && c <= '9') target = target * 10 + uint64_t(c - '0');

    apptest::FakeApp app{apptest::folders_under(dir.sub("app"))};
    engine::Engine eng{base::SystemClock::instance()};
    auto services = std::make_shared<engine::Services>();
    services->mcp = std::make_shared<engine::McpState>();
    engine::Binding binding{app, eng, services};
    auto hooks = std::make_shared<agents_test::RecordingHooks>();
    auto port = std::make_shared<mcp::engine::NativeEngine>(eng);
    const auto agents = mcp::sessions::Agents::create(
        {dir.sub("mcp"), dir.sub("home"), dir.sub("logs"), dir.sub("Downloads"), "1", port,
         hooks, nullptr, {}, mcp::act::run_act, mcp::sessions::files_call, dir.sub("cache")});
    *services->mcp->agents.lock() = agents;

    auto session = std::make_shared<mcp::sessions::AgentSession>(
        "v1", agents->event_seq.fetch_add(1), false, agents->clock->now());
    session->agent = session->owner_name = "Claude";
    session->computer_name = "host";
    session->active.store(true);
    agents->sessions.lock()->emplace("v1", session);

    // In agent mode from the start, so that the host's offer goes to the agent's record.
    test_support::AgentViewer viewer{app, eng, services, *port, "v1"};
    ASSERT_EQ(viewer.connect(rv.port(), dir.sub("viewer"), target, "host password"), 0);

    mcp::act::Live& live = session->live;
    EXPECT_TRUE(eventually([&] { return live.size.get().has_value(); }));
    port->control("v1", "agent", "Claude");
    EXPECT_TRUE(eventually([&] { return *session->agent_state.lock() == "ok"; }));
    EXPECT_TRUE(eventually([&] { return live.front.get().has_value(); }));
    EXPECT_TRUE(eventually([&] { return live.layout.get().has_value(); }));
    if (auto front = live.front.get()) std::printf("front: %s\n", front->text().c_str());
    if (auto layout = live.layout.get()) {
        EXPECT_FALSE(layout->name.empty());
        EXPECT_EQ(layout->list.size(), 2u) << layout->name;  // us,ru
    }
    port->control("v1", "field?", "7");
    EXPECT_TRUE(eventually([&] {
        const auto answers = live.field_answers.get();
        return !answers.empty() && answers.back().first == 7;
    }));

    // A file copied on the host reaches the agent's clipboard record as an offer; it is saved
    // into a download folder through the transfer table.
    test_support::XSelectionOwner copied(desktop.display(), "CLIPBOARD",
                                         {{"text/uri-list", "file://" + offered + "\r\n"}});
    std::optional<mcp::engine::ClipRecord> clip;
    ASSERT_TRUE(eventually([&] {
        clip = port->clip("v1");
        return clip && clip->kind == 3 && clip->transfer != 0;
    }));
    const uint32_t offer = clip->transfer;
    const std::filesystem::path folder = dir.sub("Downloads/Halvane/host");
    std::filesystem::create_directories(folder);
    const std::string t = agents->transfers->add("v1", false, offer, std::nullopt,
                                                 mcp::files::TState::InProgress, folder, 1);
    const auto save = port->save("v1", offer, folder);
    ASSERT_TRUE(save);
    EXPECT_TRUE(agents->transfers->bind_save(t, *save));
    EXPECT_TRUE(eventually([&] {
        return agents->transfers->get(t)->state == mcp::files::TState::Done;
    }, 30s)) << mcp::files::display(agents->transfers->get(t)->state);
    EXPECT_EQ(bytes_of(folder / "offered.bin"), content);
    char value[64] = {};
    EXPECT_GT(::lgetxattr(folder.c_str(), "user.halvane.quarantine", value, sizeof value), 0);
    EXPECT_TRUE(agents->transfers->get(t)->marked);

    // The file tools through the manager's own call: a file dropped at a point of the screenshot
    // lands in the host's drop folder, and a copied file comes back through download_files.
    const mcp::sessions::Caller claude{"Claude", "1", "", std::nullopt, 0, false};
    const auto tool = [&](const char* name, nlohmann::json args) {
        boost::asio::io_context io;
        auto answer = boost::asio::co_spawn(
            io, mcp::sessions::files_call(*agents, claude, name, std::move(args), {}),
            boost::asio::use_future);
        io.run();
        return answer.get();
    };
    const auto [width, height] = *live.size.get();
    (*session->runner.try_lock())->shot_geometry =
        mcp::act::ShotGeometry{width / 2, height / 2, width, height};
    const std::filesystem::path project = dir.sub("home/Halvane/proj");
    std::filesystem::create_directories(project / "sub");
    std::string binary(1 << 20, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) >> 3);
    std::ofstream(project / "a.txt") << "a text";
    std::ofstream(project / "sub" / "b.bin", std::ios::binary) << binary;
    std::ofstream(project / ".env") << "SECRET=1";
    const nlohmann::json dropped =
        tool("upload_files", {{"session", "v1"}, {"paths", {"~/Halvane/proj"}}, {"drop_at", {10, 10}}});
    EXPECT_TRUE(std::regex_match(dropped["content"][0]["text"].get<std::string>(),
                                 std::regex("t[0-9]+: Done")))
        << dropped.dump();
    const std::filesystem::path drops = dir.sub("drops");
    EXPECT_EQ(bytes_of(drops / "proj" / "a.txt"), "a text");
    EXPECT_EQ(bytes_of(drops / "proj" / "sub" / "b.bin"), binary);
    EXPECT_FALSE(std::filesystem::exists(drops / "proj" / ".env"));

    test_support::XSelectionOwner copied_again(desktop.display(), "CLIPBOARD",
                                               {{"text/uri-list", "file://" + offered + "\r\n"}});
    const nlohmann::json saved = tool("download_files", {{"session", "v1"}, {"to", "fetched"}});
    const std::filesystem::path fetched = dir.sub("Downloads/Halvane/host/fetched");
    ASSERT_EQ(saved["structuredContent"]["state"], "done") << saved.dump();
    EXPECT_EQ(saved["content"][0]["text"], "Saved 1 item(s) into " + fetched.string());
    EXPECT_EQ(bytes_of(fetched / "offered.bin"), content);
    EXPECT_GT(::lgetxattr((fetched / "offered.bin").c_str(), "user.halvane.quarantine", value,
                          sizeof value), 0);

    // Files put on the host's clipboard for pasting there: the host confirms the offer.
    const nlohmann::json on_clip = tool("upload_files", {{"session", "v1"}, {"paths", {"~/Halvane/proj/a.txt"}}});
    EXPECT_EQ(on_clip["structuredContent"]["state"], "ready_to_paste") << on_clip.dump();
    EXPECT_NE(on_clip["content"][0]["text"].get<std::string>().find("ctrl+v on Windows and Linux"),
              std::string::npos);

    // The clipboard kinds of a batch: a text copied on the host is read, a text written lands in
    // the host's clipboard.
    const auto act = [&](nlohmann::json actions) {
        boost::asio::io_context io;
        auto answer = boost::asio::co_spawn(
            io,
            agents->act(claude, {{"session", "v1"}, {"actions", std::move(actions)}, {"screenshot", "never"}},
                        std::make_shared<std::atomic<bool>>(false)),
            boost::asio::use_future);
        io.run();
        return answer.get();
    };
    test_support::XSelectionOwner text_copied(
        desktop.display(), "CLIPBOARD",
        {{"UTF8_STRING", "copy me"}, {"text/plain;charset=utf-8", "copy me"}});
    nlohmann::json read;
    EXPECT_TRUE(eventually([&] {
        read = act({{{"action", "clipboard_read"}}});
        const auto& blocks = read["content"];
        return std::any_of(blocks.begin(), blocks.end(),
                           [](const nlohmann::json& b) { return b.value("text", "") == "copy me"; });
    })) << read.dump();
    const nlohmann::json wrote = act({{{"action", "clipboard_write"}, {"text", "from the agent"}}});
    EXPECT_EQ(wrote["structuredContent"]["results"][0]["ok"], true) << wrote.dump();
    EXPECT_TRUE(eventually([&] { return host_clipboard(desktop.display(), "UTF8_STRING") == "from the agent"; }));

    // Closing the view retires the session with its reason; the view's own "session-ended"
    // that follows changes nothing.
    auto closing = std::async(std::launch::async,
                              [&] { return engine::assistance::close_view_id(binding, "v1", nullptr); });
    EXPECT_EQ(closing.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(agents->sessions.lock()->contains("v1"));
    const auto reason = agents->no_session("v1")["structuredContent"]["message"];
    EXPECT_EQ(reason, "that session ended: its tab was closed in Halvane, or the connection to "
                      "that computer ended; call open_session again");
    hooks->take();
    agents->callback_event("v1", "session-ended", "");
    agents->wait_events();
    EXPECT_TRUE(hooks->take().empty());
    EXPECT_EQ(agents->no_session("v1")["structuredContent"]["message"], reason);
    viewer.stop();
}

}  // namespace
