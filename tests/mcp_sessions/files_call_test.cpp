// The file tools on an open session, on virtual time with the scripted engine port: the door's
// checks and journal, uploads to the clipboard and to a drop point, downloads with their clipboard
// polling, free-space check and answers, and the progress ticks.
#include <fstream>

#include "calls_fixture.h"
#include "mcp/files/calls.h"
#include "mcp/files/ops.h"
#include "mcp/sessions/files_call.h"

namespace agents_test {
namespace {

namespace fs = std::filesystem;
using mcp::engine::ClipRecord;
using mcp::files::TState;

// Runs the file tools on session v1 with a scripted engine and clock. The helper call starts a
// tool and hands back an outcome that is filled later; meanwhile a test may let time pass, change
// engine->clip_record or send transfer events, and finish runs until the answer is there. Results
// are read from the answer, the engine's recorded calls, the transfer list, the journal and the
// folders. DownloadBody below skips the tool call and runs the download coroutine directly.
class FilesCall : public CallsFixture {
  protected:
    // SetUp gives downloads a path but creates no folder there, so a test can tell that a refused
    // download left the disk alone.
    fs::path home, downloads;

    void SetUp() override {
        files_call = mcp::sessions::files_call;
        CallsFixture::SetUp();
        approve_client();
        home = tmp.path() + "/home";
        downloads = tmp.path() + "/Downloads";
        fs::create_directories(home / "Halvane" / "proj");
        add("v1");
    }

    fs::path file(const fs::path& p, std::string_view body = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << body;
        return p;
    }

    std::vector<std::string> journal_lines() {
        std::ifstream in(tmp.path() + "/logs/agents.log");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    bool offered() {
        for (const auto& c : engine->calls())
            if (c.starts_with("offer ")) return true;
        return false;
    }

    static ClipRecord files_record(std::string text, bool set = true, uint32_t offer = 9) {
        ClipRecord r;
        r.kind = 3;
        r.set = set;
        r.text = std::move(text);
        r.transfer = offer;
        r.generation = 1;
        return r;
    }

    json upload(json args, bool with_progress = false) {
        auto out = call("upload_files", std::move(args), {}, with_progress);
        finish(out);
        return **out;
    }
};

TEST_F(FilesCall, TheDoorRefusesBeforeTheJournalThenJournalsEveryLaterOutcome) {
    const std::string a = file(home / "Halvane/proj/a.txt").string();
    const std::string hidden = file(home / "Halvane/proj/.env").string();
    const std::string b = file(home / "Halvane/proj/b.txt").string();
    json many = json::array();
    // One more than the limit of 100. The same valid file is repeated, so the count is the one
    // thing wrong with the call.
    for (int i = 0; i < 101; ++i) many.push_back(a);
    // One hidden path refuses the whole batch: a and b would be fine alone but are not offered
    // either. An empty answer means that the call must fail but its text is not compared.
    struct Case {
        json args;
        std::string answer;
    } cases[] = {
        {json{{"paths", {a}}}, "session_closed: no such session of yours: open_session first"},
        {json{{"session", "v1"}, {"paths", json::array()}},
         "bad_request: give 1 to 100 paths, or a transfer to wait for"},
        {json{{"session", "v1"}, {"paths", many}},
         "bad_request: give 1 to 100 paths, or a transfer to wait for"},
        {json{{"session", "v1"}, {"paths", {a, hidden, b}}},
         "path_not_allowed: " + hidden + ": hidden and system folders are never sent"},
        {json{{"session", "v1"}, {"paths", 7}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const json r = upload(c.args);
        EXPECT_TRUE(r["isError"].get<bool>());
        if (!c.answer.empty()) EXPECT_EQ(error_of(r), c.answer);
    }
    EXPECT_FALSE(offered());
    const auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 4u);  // not the one without a session
    for (const auto& l : lines) {
        EXPECT_NE(l.find("\"action\":\"upload_files\""), std::string::npos) << l;
        EXPECT_NE(l.find("\"result\":\"error\""), std::string::npos) << l;
    }
}

TEST_F(FilesCall, DropAtNeedsAScreenshotAndAPointInsideIt) {
    const std::string a = file(home / "Halvane/proj/a.txt").string();
    const json before = upload({{"session", "v1"}, {"paths", {a}}, {"drop_at", {10, 10}}});
    EXPECT_EQ(error_of(before), "bad_request: take a screenshot first: drop_at is its pixels");
    {
        auto session = agents->sessions.lock()->at("v1");
        // The lock must be free because no call is running, and the inner block gives it back
        // before the next upload. The geometry says that a screenshot of 1366x768 stands for a
        // screen of 1920x1080.
        auto state = session->runner.try_lock();
        ASSERT_TRUE(state);
        (*state)->shot_geometry = mcp::act::ShotGeometry{1366, 768, 1920, 1080};
    }
    const json past = upload({{"session", "v1"}, {"paths", {a}}, {"drop_at", {1366, 767}}});
    EXPECT_EQ(error_of(past), "bad_request: (1366, 767) is outside the screenshot (1366x768)");
    EXPECT_FALSE(offered());

    // The last pixel of the screenshot has to reach the last pixel of the screen. Cutting off 1365
    // * 1920 / 1366 = 1918.6 would give 1918 and miss it, and 767 * 1080 / 768 = 1078.6 must
    // likewise become 1079. The offer is out when call returns, but the answer waits for the event
    // that ends the transfer.
    auto out = call("upload_files", {{"session", "v1"}, {"paths", {a}}, {"drop_at", {1365, 767}}});
    EXPECT_EQ(engine->calls().back(), "offer v1 1 0 1919,1079");
    agents->transfers->event("v1", json{{"send", 1}, {"state", "done"}, {"got", 1}, {"total", 1}});
    finish(out);
    EXPECT_EQ(text_of(**out), "t1: Done");
    EXPECT_FALSE((**out)["isError"].get<bool>());
}

TEST_F(FilesCall, AClipboardUploadLandsOrIsWithdrawnAndAnUploadCanBeCancelledAfterItEnded) {
    const std::string a = file(home / "Halvane/proj/a.txt").string();
    const std::string b = file(home / "Halvane/proj/sub/b.bin").string();

    // Never confirmed: withdrawn, no transfer made.
    const json lost = upload({{"session", "v1"}, {"paths", {a}}});
    EXPECT_EQ(error_of(lost),
              "transfer_failed: the files did not get into the remote clipboard (busy there, or "
              "the network): call upload_files again");
    EXPECT_NE(std::find(engine->calls().begin(), engine->calls().end(), "withdraw v1 1"),
              engine->calls().end());
    EXPECT_TRUE(agents->transfers->all().empty());

    // The withdrawn offer used up number 1, so this one is confirmed as offer 2. The lost upload
    // left no transfer behind, so the one made here is still t1.
    engine->clip_words = {std::string("offer 2")};
    const json landed = upload({{"session", "v1"}, {"paths", {a, b}}}, true);
    EXPECT_EQ(text_of(landed),
              "2 item(s) are the remote clipboard now (t1): paste them where they belong (ctrl+v "
              "on Windows and Linux, cmd+v on macOS).");
    EXPECT_EQ(landed["structuredContent"],
              (json{{"items", 2}, {"state", "ready_to_paste"}, {"transfer", "t1"}}));
    EXPECT_FALSE(agents->transfers->running("v1"));
    EXPECT_TRUE(progress_seen.empty());  // a clipboard upload is not in progress

    // A transfer that is already Done can still be cancelled: its offer is withdrawn by the
    // offer's number, 2, not the transfer's, and the state goes from Done to Cancelled.
    agents->transfers->set("t1", TState::Done);
    engine->take_calls();
    const json cancel = upload({{"session", "v1"}, {"transfer", "t1"}, {"cancel", true}});
    EXPECT_EQ(text_of(cancel), "t1 cancelled");
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"withdraw v1 2"});
    EXPECT_EQ(agents->transfers->get("t1")->state, TState::Cancelled);

    // t1 exists, but as an upload, so download_files must refuse it. The next call names a
    // transfer that was not made, and the paths it also gives do not turn it into a new upload.
    auto wrong = call("download_files", {{"session", "v1"}, {"transfer", "t1"}});
    finish(wrong);
    EXPECT_EQ(error_of(**wrong), "bad_request: no download t1 in this session");
    auto other = call("upload_files", {{"session", "v1"}, {"transfer", "t7"}, {"paths", {a}}});
    finish(other);
    EXPECT_EQ(error_of(**other), "bad_request: no upload t7 in this session");

    const auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[1].find("\"result\":\"ready_to_paste\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"result\":\"cancelled\""), std::string::npos) << lines[2];
}

TEST_F(FilesCall, ADownloadJudgesTheRemoteClipboardAfterThreeSeconds) {
    // In order: the agent's own upload still on the clipboard, a record of kind 2, which is not
    // files, and a listing that is not set. The last one is reported as not fresh although its
    // list is empty as well.
    struct Case {
        std::optional<ClipRecord> record;
        std::string answer;
    } cases[] = {
        {files_record(""),
         "no_files: the remote clipboard still holds the files you uploaded, nothing copied there "
         "since: select the files there and copy them (ctrl+c or cmd+c), then call again"},
        {ClipRecord{"", 1, 4, true, 2},
         "no_files: the remote clipboard holds no files: select them there and copy (ctrl+c or "
         "cmd+c), then call again"},
        {files_record(R"({"items":[]})", false),
         "clipboard_not_fresh: those files were copied before you took control or in a pause: "
         "copy them again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        engine->clip_record = c.record;
        auto out = call("download_files", {{"session", "v1"}});
        const auto took = finish(out);
        EXPECT_EQ(error_of(**out), c.answer);
        // None of these verdicts may come early, since files can still be copied during the 3 s;
        // the next test does that at 2 s.
        EXPECT_GE(took, 3s);
        EXPECT_LE(took, 3200ms);
    }
    EXPECT_FALSE(fs::exists(downloads));
    engine->close("v1");
    auto gone = call("download_files", {{"session", "v1"}});
    finish(gone);
    EXPECT_EQ(error_of(**gone), "session_closed: the session is over");
}

TEST_F(FilesCall, FilesCopiedTwoSecondsLateAreSavedListedAndReported) {
    engine->clip_record = ClipRecord{};
    auto out = call("download_files", {{"session", "v1"}, {"to", "got"}}, {}, true);
    pass(2s);
    // The copy falls inside the 3 s window, and 200 ms more are enough for a poll to see it and
    // start the save. The folder exists from then on, before any progress is reported.
    engine->clip_record = files_record(R"({"items":[{"name":"d"},{"name":"f.txt"}]})", true, 5);
    pass(200ms);
    const auto t = agents->transfers->get("t1");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->items, 2u);
    EXPECT_EQ(t->save, 1u);
    const fs::path folder = downloads / "Halvane" / "Box v1" / "got";
    EXPECT_EQ(t->folder, folder);
    EXPECT_TRUE(fs::is_directory(folder));

    agents->transfers->event("v1",
                             json{{"save", 1}, {"state", "run"}, {"got", 100}, {"total", 300}});
    pass(2s);
    {
        // progress_seen is guarded by progress_mu, and the block frees the lock before finish lets
        // more ticks come.
        std::lock_guard hold(progress_mu);
        ASSERT_FALSE(progress_seen.empty());
        EXPECT_EQ(progress_seen.back(), std::make_tuple(uint64_t{100}, std::optional<uint64_t>(300),
                                                        std::string("transfer t1")));
    }
    // Folder d holds 2 + 3 = 5 bytes and f.txt holds 4, so the item sizes come from the disk,
    // while bytes is the transfer's own total of 300 and need not agree with them.
    file(folder / "d" / "one", "12");
    file(folder / "d" / "two", "345");
    file(folder / "f.txt", "6789");
    agents->transfers->event("v1",
                             json{{"save", 1}, {"state", "done"}, {"got", 300}, {"total", 300}});
    finish(out);
    const json r = **out;
    EXPECT_EQ(text_of(r), "Saved 2 item(s) into " + folder.string());
    EXPECT_EQ(r["structuredContent"]["bytes"], 300);
    std::map<std::string, std::pair<std::string, uint64_t>> items;
    for (const auto& i : r["structuredContent"]["items"]) items[i["name"]] = {i["kind"], i["size"]};
    EXPECT_EQ(items["d"], (std::pair<std::string, uint64_t>{"folder", 5}));
    EXPECT_EQ(items["f.txt"], (std::pair<std::string, uint64_t>{"file", 4}));
    EXPECT_NE(journal_lines().back().find("\"result\":\"done\""), std::string::npos);
}

// The download body on its own, with a free-space seam.
class DownloadBody : public FilesCall {
  protected:
    std::optional<uint64_t> free = 2684354560;  // 2.5 GiB

    // Starts the download coroutine itself, so the journal and the argument checks of the tool
    // call play no part. After settle the save has started, which lets a test look up the newest
    // transfer straight after run. With chosen_root the files go below a Desktop folder that is
    // not marked as the default one.
    Outcome run(mcp::tools::DownloadArgs args, bool chosen_root = false) {
        auto session = agents->sessions.lock()->at("v1");
        auto ctx = agents->files_ctx(*session, caller());
        if (chosen_root) {
            ctx.download = tmp.path() + "/Desktop";
            ctx.default_download = false;
        }
        ctx.free_space = [this](const fs::path&) { return free; };
        auto out = std::make_shared<std::optional<json>>();
        boost::asio::co_spawn(io, mcp::files::download(*engine, "v1", ctx, std::move(args), *clock),
                              [out](std::exception_ptr e, json v) {
                                  // Thrown again here, an exception surfaces from the io loop
                                  // instead of leaving the outcome empty.
                                  if (e) std::rethrow_exception(e);
                                  *out = std::move(v);
                              });
        outcomes.push_back(out);
        settle();
        return out;
    }
};

TEST_F(DownloadBody, TooLittleSpaceCancelsAndPrunesButKeepsAChosenRoot) {
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen);
        engine->clip_record = files_record(R"({"items":[{"name":"big"}]})");
        engine->take_calls();
        auto out = run({"v1", std::nullopt, std::nullopt, false}, chosen);
        // Both rounds share one transfer list, so the id and the save number differ in the second
        // round and are looked up.
        const auto id = agents->transfers->all().back().id;
        const uint32_t save = *agents->transfers->get(id)->save;
        // The total becomes known with this event. Of the 2560 MiB free, keeping 1 GB back leaves
        // roughly 1.5 GiB, too little for 2000 MiB, so the download is called off.
        agents->transfers->event(
            "v1", json{{"save", save}, {"state", "run"}, {"got", 0}, {"total", 2000ull * 1048576}});
        finish(out);
        EXPECT_EQ(error_of(**out),
                  "disk_full: 2000 MB do not fit on this computer with 1 GB to spare");
        EXPECT_EQ(agents->transfers->get(id)->state, TState::Cancelled);
        EXPECT_EQ(engine->calls().back(), fmt::format("cancel_save v1 {}", save));
        // A chosen root stays and just the folder made inside it goes. The default root Halvane is
        // removed too, but not the Downloads folder above it.
        if (chosen) {
            EXPECT_TRUE(fs::is_directory(tmp.path() + "/Desktop"));
            EXPECT_FALSE(fs::exists(tmp.path() + "/Desktop/Box v1"));
        } else {
            EXPECT_FALSE(fs::exists(downloads / "Halvane"));
            EXPECT_TRUE(fs::is_directory(downloads));
        }
    }
}

TEST_F(DownloadBody, StillGoingAfterFortyFiveSecondsThenEndingBadly) {
    engine->clip_record = files_record(R"({"items":[{"name":"a"}]})");
    auto out = run({"v1", std::nullopt, std::nullopt, false});
    const auto took = finish(out);
    // Running out of time is not an error: the answer names t1 and the transfer goes on, so a
    // later call can wait for it.
    EXPECT_GE(took, 45s);
    EXPECT_EQ(text_of(**out), "t1 still going: call download_files with transfer t1 to wait");
    EXPECT_EQ((**out)["structuredContent"]["state"], "in_progress");

    auto again = run({"v1", std::nullopt, std::string("t1"), false});
    agents->transfers->event("v1", json{{"save", 1}, {"state", "failed"}, {"error", 23}});
    finish(again);
    EXPECT_EQ(error_of(**again), "transfer_failed: t1 ended: Failed 23");
    EXPECT_FALSE(fs::exists(downloads / "Halvane"));

    auto second = run({"v1", std::nullopt, std::nullopt, false});
    pass(200ms);
    // The cancel answers without time having to pass, while the call still waiting on t2 learns of
    // it from the transfer's state. Its message ends in a space because no error number follows,
    // unlike Failed 23 above.
    auto cancel = run({"v1", std::nullopt, std::string("t2"), true});
    EXPECT_EQ(text_of(**cancel), "t2 cancelled");
    finish(second);
    EXPECT_EQ(error_of(**second), "transfer_failed: t2 ended: Cancelled ");
}

TEST_F(DownloadBody, ARefusedSaveLeavesAFailedRecordAndNoFolder) {
    engine->clip_record = files_record(R"({"items":[{"name":"a"}]})");
    engine->refuse_save = true;
    auto out = run({"v1", std::nullopt, std::nullopt, false});
    finish(out);
    EXPECT_EQ(error_of(**out),
              "files_disabled: the remote computer does not give files in this session");
    EXPECT_EQ(agents->transfers->get("t1")->state, TState::Failed);
    EXPECT_FALSE(fs::exists(downloads / "Halvane"));
}

}  // namespace
}  // namespace agents_test
