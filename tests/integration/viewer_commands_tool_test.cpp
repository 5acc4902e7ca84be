// The viewer commands and the agent port as halvane-binding run serves them, on loopback through
// the local rendezvous and account services against the endpoint tool's host showing its pattern
// picture and offering a file: statistics, controls, the surface, saves into Downloads, pictures,
// input numbers and the answers for a view that is not open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "account_process.h"
#include "base/hex.h"
#include "binding_host.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The endpoint tool's host with the pattern picture, offering one file to its viewer.
struct OfferingHost {
    OfferingHost(const std::string& rv, const std::string& state, const std::string& file)
        : process(HALVANE_ENDPOINT_BIN,
                  {"host", "--rv", rv, "--state", state, "--pattern", "640x360", "--offer", file,
                   "--password-stdin"},
                  {}, "loop pass") {
        const std::string line = process.wait_line(
            [](const std::string& l) { return l.rfind("status 1 ", 0) == 0; }, 20s);
        for (char c : line.size() > 9 ? line.substr(9) : "")
            if (c >= '0' && c <= '9') id.push_back(c);
    }
    // The offer's number once the session is up.
    uint32_t offer() {
        const std::string line = process.wait_line(
            [](const std::string& l) { return l.rfind("offered ", 0) == 0; }, 20s);
        return line.empty() ? 0 : static_cast<uint32_t>(std::stoul(line.substr(8)));
    }
    itest::ToolProcess process;
    std::string id;
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls the command until pred holds for its reply (null reply after the limit).
json until(itest::HostTool& tool, const std::string& cmd, const json& args,
           const std::function<bool(const json&)>& pred) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const json r = tool.call(cmd, args);
        if (pred(r) || std::chrono::steady_clock::now() > limit) return r;
        std::this_thread::sleep_for(20ms);
    }
}

class ViewerCommandsTool : public ::testing::Test {
  protected:
    ViewerCommandsTool()
        : dir_("halvane-viewcmd"), rendezvous_(dir_.sub("rv")), service_(dir_.sub("account")) {}

    void SetUp() override {
        ASSERT_TRUE(rendezvous_.running() && service_.running());
        rv = "127.0.0.1:" + std::to_string(rendezvous_.port());
        env = {"BRELLIX_RV=" + rv, "BRELLIX_API_URL=" + service_.base()};
        data = dir_.sub("app");
        std::filesystem::create_directories(dir_.sub("offer"));
        offered = dir_.sub("offer") + "/report.bin";
        std::string bytes(300'000, '\0');
        std::mt19937 random(7);
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(offered, std::ios::binary) << bytes;
    }

    // The "transfer" values of the view's events, parsed.
    static json transfer(itest::HostTool& tool, const std::string& id,
                         const std::function<bool(const json&)>& pred) {
        const json p = tool.event("engine-session-control", [&](const json& e) {
            if (e.value("id", "") != id || e.value("key", "") != "transfer") return false;
            return pred(json::parse(e.value("value", "{}")));
        });
        return p.is_object() ? json::parse(p.value("value", "{}")) : json();
    }

    itest::TempDir dir_;
    itest::RendezvousProcess rendezvous_;
    itest::AccountProcess service_;
    std::string rv, data, offered;
    std::vector<std::string> env;
};

TEST_F(ViewerCommandsTool, CommandsAndTheAgentPortActOnALiveSession) {
    itest::HostTool viewer(data, env, dir_.sub("account") + "/mail.txt");
    // Saves that fail before any view: numbered -1, then -2, for this process.
    for (const int save : {-1, -2}) {
        EXPECT_EQ(viewer.call("engine_files_save", {{"id", "nope"}, {"offer", 1}})["error"],
                  "no such session");
        const json failed =
            transfer(viewer, "nope", [&](const json& v) { return v["save"] == save; });
        EXPECT_EQ(
            failed.dump(),
            json({{"error", 20}, {"got", 0}, {"save", save}, {"state", "failed"}, {"total", 0}})
                .dump());
    }
    for (const char* slot : {"agent_capture", "agent_picture_seq", "agent_clip"})
        EXPECT_EQ(viewer.call(slot, {{"id", "nope"}})["error"], "no such session") << slot;

    OfferingHost host(rv, dir_.sub("host"), offered);
    ASSERT_EQ(host.id.size(), 9u);
    const json opened =
        viewer.reply(viewer.connect({{"address", host.id}, {"password", "loop pass"}}));
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string id = opened["ok"];
    ASSERT_TRUE(viewer
                    .event("engine-session-control",
                           [&](const json& p) {
                               return p.value("id", "") == id && p.value("key", "") == "size";
                           })
                    .is_object());
    const json view = {{"id", id}};

    EXPECT_EQ(viewer.call("engine_stats", view)["ok"]["path"], "direct");
    EXPECT_EQ(viewer.call("engine_control",
                          {{"id", id}, {"key", std::string("a\0b", 3)}, {"value", ""}})["error"],
              "nul byte found in provided data at position: 1");
    const json rect = {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 360}};
    EXPECT_EQ(viewer.call("engine_surface", {{"id", id}, {"rect", rect}}).value("ok", json(1)),
              nullptr);
    EXPECT_EQ(
        viewer.call("engine_session_options", {{"id", id}, {"scroll", 1.5}}).value("ok", json(1)),
        nullptr);

    // Pictures: the whole as PNG, a region by its corners as JPEG, thumbs never enlarged.
    const json png = until(viewer, "agent_capture", {{"id", id}, {"max_side", 4096}},
                           [](const json& r) { return r["ok"].is_object(); })["ok"];
    ASSERT_TRUE(png.is_object()) << png.dump();
    EXPECT_EQ(png["mime"], "image/png");
    EXPECT_EQ(png["width"], 640);
    EXPECT_EQ(png["pic_height"], 360);
    const json jpeg = viewer.call("agent_capture", {{"id", id},
                                                    {"region", {10, 20, 110, 220}},
                                                    {"max_side", 4096},
                                                    {"quality", 80},
                                                    {"jpeg", true}})["ok"];
    EXPECT_EQ(jpeg["mime"], "image/jpeg");
    EXPECT_EQ(jpeg["width"], 100);
    EXPECT_EQ(jpeg["height"], 200);
    for (const auto& [n, w, h] : {std::tuple{192, 192, 108}, std::tuple{1000, 640, 360}}) {
        const json thumb = viewer.call("agent_thumb", {{"id", id}, {"n", n}})["ok"];
        EXPECT_EQ(thumb["width"], w) << n;
        EXPECT_EQ(thumb["height"], h) << n;
        EXPECT_EQ(thumb["bytes"], w * h) << n;
    }
    const json grey = viewer.call(
        "agent_gray",
        {{"id", id}, {"x", 0}, {"y", 0}, {"width", 320}, {"height", 180}, {"n", 64}})["ok"];
    EXPECT_EQ(grey["width"], 64);
    EXPECT_EQ(grey["pic_width"], 640);
    const uint64_t seq = viewer.call("agent_picture_seq", view)["ok"];
    EXPECT_GT(until(viewer, "agent_picture_seq", view,
                    [&](const json& r) { return r["ok"].get<uint64_t>() > seq; })["ok"]
                  .get<uint64_t>(),
              seq);

    // Input, acknowledged up to the next number; no clipboard answer yet.
    const json key = {{"type", 3}, {"key", 4}, {"down", 1}};
    EXPECT_EQ(viewer.call("agent_input", {{"id", id}, {"event", key}})["ok"], 1);
    const json next = viewer.call("agent_input_next", view)["ok"];
    EXPECT_EQ(until(viewer, "agent_input_acked", view,
                    [&](const json& r) { return r["ok"] == next; })["ok"],
              next);
    EXPECT_EQ(viewer.call("agent_clip_said", view).value("ok", json(1)), nullptr);

    // The host's file saved into Downloads byte for byte.
    const uint32_t offer = host.offer();
    ASSERT_NE(offer, 0u);
    const json saved = until(viewer, "engine_files_save", {{"id", id}, {"offer", offer}},
                             [](const json& r) { return r.contains("ok"); });
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    const int save = saved["ok"];
    EXPECT_GT(save, 0);
    const json done = transfer(
        viewer, id, [&](const json& v) { return v["save"] == save && v["state"] != "run"; });
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(file_bytes(data + "/downloads/report.bin"), file_bytes(offered));
    EXPECT_TRUE(viewer.call("engine_files_cancel", {{"id", id}, {"save", save}}).contains("ok"));

    EXPECT_TRUE(viewer.call("engine_close", view).contains("ok"));
    EXPECT_EQ(viewer.call("engine_stats", view)["error"], "no such session");
    EXPECT_EQ(viewer.finish(), 0);
}

// Host X holds the pair's secret too and registers first, so the pair's first address reaches
// X; host Y, the pair's own, takes the next index. The viewer retries and gets to Y.
TEST_F(ViewerCommandsTool, AViewerWhosePairReachedAnotherComputerRetriesTheNextAddress) {
    const itest::StoredPair pair;
    // A shown address means the service confirmed the host's whole alias list, the pair's
    // address included; before that a lookup of the pair finds nobody.
    const auto online = [](itest::HostTool& h) {
        return h.event("engine-host", [](const json& s) {
            return s.value("online", false) && s.contains("host_key") &&
                   !s.value("address", "").empty();
        });
    };
    itest::HostTool x(pair.write_into(data), env, dir_.sub("account") + "/mail.txt");
    ASSERT_TRUE(x.call("engine_host_start").contains("ok"));
    ASSERT_TRUE(online(x).is_object());
    itest::HostTool y(pair.write_into(dir_.sub("y")), env, "");
    ASSERT_TRUE(y.call("engine_host_start").contains("ok"));
    const json y_status = online(y);
    ASSERT_TRUE(y_status.is_object());
    ASSERT_TRUE(y.call("engine_set_unattended", {{"password", "pair passphrase"}}).contains("ok"));

    const int seq =
        x.connect(
               {{"address", ""},
                {"pair", {{"secret", base::to_hex(pair.secret)}, {"host_key", y_status["host_key"]}}},
                {"password", "pair passphrase"}});
    const json opened = x.reply(seq);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string id = opened["ok"];
    const json connected = x.line_where([&](const json& l) {
        return itest::HostTool::progress_of(l, seq) &&
               l["message"].value("state", "") != "resolving" &&
               (l["message"]["state"] == "connected" || l["message"]["state"] == "failed");
    });
    ASSERT_EQ(connected["message"].value("state", ""), "connected") << connected.dump();
    EXPECT_GE(service_.requests("POST /v1/sessions", 2), 2);

    // The report names the session of the retry's ticket, not the first one.
    EXPECT_TRUE(x.call("engine_close", {{"id", id}}).contains("ok"));
    EXPECT_EQ(x.finish(), 0);
    EXPECT_EQ(y.finish(), 0);
    const std::string log = itest::read_all(data + "/state/engine.log");
    const auto reported = log.find(": reported");
    ASSERT_NE(reported, std::string::npos) << log;
    const auto line = log.rfind("session ", reported);
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.substr(line + 8, id.size()), id) << log;
    EXPECT_EQ(service_.requests("POST /v1/sessions/" + id + "/report"), 0);
}

}  // namespace
