// The clipboard kinds of an act batch on virtual time with the scripted engine port: the waits
// after a copy, what each kind of clipboard content answers, the picture's private folder and its
// fetch, the writes and what a write that never lands leaves behind.
#include <sys/stat.h>

#include <fstream>

#include "mcp/act/run/clip.h"
#include "mcp/clipboard/clipboard.h"
#include "runner_fixture.h"
#include "support/temp_dir.h"

namespace runner_test {
namespace {

namespace fs = std::filesystem;
using mcp::engine::ClipRecord;
using mcp::files::TState;
using nlohmann::json;

// Drives the runner's clipboard steps against a scripted engine and real folders under a temporary
// directory. A test sets engine.clip_record or engine.clip_words, may install an each hook that
// changes the script while virtual time runs, then drives one step and gets its outcome with the
// virtual time it took. Pictures and long text also leave files, which are looked for under box()
// and agent_clip(). Those paths derive from runner.files, so they mean nothing before SetUp has
// filled it.
class Clipboard : public RunnerFixture {
  protected:
    test_support::TempDir tmp;
    std::shared_ptr<mcp::files::Transfers> transfers;

    void SetUp() override {
        // The clock belongs to the fixture, so the shared pointer gets a deleter that does
        // nothing; the default one would delete an object that was not made with new.
        std::shared_ptr<mcp::sessions::Clock> shared(&clock, [](auto*) {});
        transfers = std::make_shared<mcp::files::Transfers>(mcp::files::Transfers::Seams{
            shared, {}, [](const fs::path&) { return std::optional<mcp::files::MarkError>(); }});
        runner.files.transfers = transfers;
        runner.files.home = home();
        runner.files.roots = {home() / "Halvane"};
        runner.files.download = fs::path(tmp.path()) / "Downloads" / "Halvane";
        runner.files.cache = fs::path(tmp.path()) / "cache";
        runner.files.computer = "Box";
        fs::create_directories(home() / "Halvane");
    }
    fs::path home() const { return fs::path(tmp.path()) / "home"; }
    fs::path box() const { return runner.files.download / "Box"; }
    fs::path agent_clip() const { return runner.files.cache / "agent-clip"; }

    static ClipRecord record(uint8_t kind, std::string text, bool set = true, uint64_t gen = 5,
                             uint32_t transfer = 4) {
        return ClipRecord{std::move(text), gen, transfer, set, kind};
    }
    static mcp::tools::Action read_action(std::optional<uint64_t> wait = std::nullopt,
                                          bool save = false) {
        mcp::tools::Action a;
        a.kind = mcp::tools::Kind::ClipboardRead;
        a.body = mcp::tools::Action::ClipboardRead{wait, std::nullopt, save};
        return a;
    }
    static mcp::tools::Action write_action(std::optional<std::string> text,
                                           std::optional<std::string> image,
                                           std::optional<std::vector<std::string>> files) {
        mcp::tools::Action a;
        a.kind = mcp::tools::Kind::ClipboardWrite;
        a.body = mcp::tools::Action::ClipboardWrite{std::move(text), std::move(image),
                                                    std::move(files), std::nullopt};
        return a;
    }
    std::pair<mcp::act::Step, Duration> read(mcp::tools::Action a = read_action(),
                                             uint64_t marker = 0, bool copied = false) {
        return drive(mcp::act::clipboard_read(runner, a, marker, copied));
    }
    static std::string failure(const mcp::act::Step& s) {
        const auto* e = std::get_if<mcp::act::AgentError>(&s);
        return e ? std::string(mcp::tools::name(e->code)) + ": " + e->message : "ok";
    }
    // Returns a reference into the step, so the step must be a named variable that outlives the
    // result. When the step failed, the expectation reports its error and an empty static Done is
    // returned, so the test goes on without reading through a null pointer.
    static const mcp::act::Done& done(const mcp::act::Step& s) {
        static const mcp::act::Done none;
        const auto* d = std::get_if<mcp::act::Done>(&s);
        EXPECT_TRUE(d) << failure(s);
        return d ? *d : none;
    }
    // Uses the non-throwing iterator calls, so a folder that does not exist counts as 0. A count
    // of 0 says that nothing is left inside, not that the folder itself is there.
    static size_t entries(const fs::path& dir) {
        std::error_code ec;
        size_t n = 0;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    }
};

TEST_F(Clipboard, AReadAfterACopyOfTheBatchWaitsForANewerClipboardOnly) {
    engine.clip_record = record(1, "old");
    // The record stays at generation 5, equal to the marker, so nothing newer turns up and the
    // read ends with the old text. After a copy it waits 1500 ms by default, and without one it
    // does not wait. An explicit wait replaces the default: 0 answers at once and 200 gives up
    // after 200 ms.
    struct Case {
        std::optional<uint64_t> wait;
        bool copied;
        Duration took;
    } cases[] = {{std::nullopt, true, 1500ms},
                 {std::nullopt, false, 0ms},
                 {0, true, 0ms},
                 {200, true, 200ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wait.value_or(-1) << c.copied);
        const auto [step, took] = read(read_action(c.wait), 5, c.copied);
        EXPECT_EQ(done(step).object, (json{{"kind", "text"}, {"length", 3}}));
        EXPECT_GE(took, c.took);
        EXPECT_LE(took, c.took + 55ms);
    }
    // At 300 ms the generation goes from 5 to 6, above the marker, so the read must end by 355 ms
    // with the new text instead of using up its 1500 ms.
    each = [this](Duration since) {
        if (since >= 300ms) engine.clip_record = record(1, "new", true, 6);
    };
    const auto [step, took] = read(read_action(), 5, true);
    EXPECT_EQ(done(step).blocks.at(0)["text"], "new");
    EXPECT_LE(took, 355ms);
}

TEST_F(Clipboard, EachKindOfContentAnswersAsTheAgentReadsIt) {
    const std::string exact(204800, 'a');
    std::string multibyte;
    for (int i = 0; i < 70000; ++i) multibyte += "\u00e9";  // 140,000 bytes
    // A null object marks a case that must fail, and block then holds the error. An unset record
    // of kind 0 is simply empty, while an unset one of kind 1 is refused as not fresh. For kind 3
    // an empty text means the agent's own upload, and a listing without items counts as 0 items.
    // The multibyte text has 140,000 bytes but length 70000, since length counts characters.
    struct Case {
        ClipRecord r;
        json object;
        std::string block;  // the text block, or the failure
    } cases[] = {
        {record(0, "", false), {{"kind", "empty"}}, "The remote clipboard is empty."},
        {record(1, "x", false),
         {},
         "clipboard_not_fresh: the remote clipboard holds something copied before you took "
         "control or in a pause; copy it again"},
        {record(1, exact), {{"kind", "text"}, {"length", 204800}}, exact},
        {record(1, multibyte), {{"kind", "text"}, {"length", 70000}}, multibyte},
        {record(3, ""),
         {{"kind", "files"}, {"yours", true}},
         "The remote clipboard holds the files you uploaded; nothing was copied there since."},
        {record(3, R"({"other":1})"),
         {{"kind", "files"}, {"items", json::array()}},
         "0 item(s) copied there: . download_files saves them on this computer."},
        {record(3, R"({"items":[{"name":"a.txt","size":1},{"name":"b"}]})"),
         {{"kind", "files"}, {"items", {{{"name", "a.txt"}, {"size", 1}}, {{"name", "b"}}}}},
         "2 item(s) copied there: a.txt, b. download_files saves them on this computer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block.substr(0, 60));
        engine.clip_record = c.r;
        const auto step = read().first;
        if (c.object.is_null()) {
            EXPECT_EQ(failure(step), c.block);
            continue;
        }
        EXPECT_EQ(done(step).object, c.object);
        EXPECT_EQ(done(step).blocks.at(0)["text"], c.block);
    }
    // None of these answers, the one with 204,800 bytes of text included, may create the download
    // folder.
    EXPECT_FALSE(fs::exists(box()));
    engine.close("v1");
    EXPECT_EQ(failure(read().first), "session_closed: the session is over");
}

TEST_F(Clipboard, LongTextGoesIntoAFileOfItsOwnEachTime) {
    // The first letter takes two bytes, so this text has as many characters as the longest one
    // answered inline above but is one byte longer. The limit is therefore on bytes, while the
    // reported length is in characters.
    const std::string text =
        "\u00e9" + std::string(204799, 'b');  // 204,801 bytes, 204,800 characters
    engine.clip_record = record(1, text);
    std::set<std::string> files;
    for (int i = 0; i < 3; ++i) {
        const auto step = read().first;
        const auto& d = done(step);
        EXPECT_EQ(d.object["length"], 204800);
        const std::string file = d.object["file"];
        files.insert(file);
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        // The excerpt is cut by characters, not bytes: one accented letter and 2047 plain ones
        // make 2048 characters in 2049 bytes.
        const std::string block = d.blocks.at(0)["text"];
        EXPECT_EQ(block, "The clipboard holds 204800 characters; all of it is in " + file +
                             ". Its beginning:\n\u00e9" + std::string(2047, 'b'));
    }
    EXPECT_EQ(files.size(), 3u);  // the same second gives "(2)", "(3)"
    EXPECT_EQ(entries(box()), 3u);
}

TEST_F(Clipboard, APictureIsFetchedIntoAPrivateFolderThatAlwaysGoes) {
    const std::string png = "\x89PNG picture bytes";
    mcp::engine::Encoded fitted;
    fitted.bytes = {0xff, 0xd8, 0xff, 0xd9};
    fitted.mime = "image/jpeg";
    fitted.width = 1366;
    fitted.height = 768;
    engine.pictures = {fitted};
    engine.clip_record = record(2, "", true, 5, 4);
    // Each time the save starts: the folder it writes into, its mode, and the file written.
    std::optional<fs::path> scratch;
    unsigned mode = 0;
    // Installs a hook that plays the engine's part of a save: it writes the file into the newest
    // transfer's folder and, if arrive is set, reports the save as done. It acts once per read,
    // because the first run fills scratch; scratch must be reset to arm it again.
    auto deliver = [&](bool arrive, uint64_t bytes) {
        // The flags are captured by value because the hook runs after deliver has returned; what
        // it takes by reference lives in the test body.
        each = [&, arrive, bytes](Duration) {
            if (scratch || transfers->all().empty()) return;
            scratch = *transfers->all().back().folder;
            struct stat st {};
            ::stat(scratch->c_str(), &st);
            mode = st.st_mode & 07777;
            const fs::path file = *scratch / "clip.png";
            std::ofstream(file) << png;
            if (bytes) fs::resize_file(file, bytes);
            const auto t = transfers->all().back();
            if (arrive)
                transfers->event("v1", json{{"save", *t.save},
                                            {"state", "done"},
                                            {"path", file.string()},
                                            {"got", 1},
                                            {"total", 1}});
        };
    };

    deliver(true, 0);
    auto [step, took] = read(read_action(std::nullopt, true));
    const auto& d = done(step);
    EXPECT_EQ(d.object["width"], 1366);
    EXPECT_EQ(d.object["height"], 768);
    EXPECT_EQ(d.blocks.at(0)["type"], "image");
    const fs::path kept = d.object["file"].get<std::string>();
    EXPECT_EQ(kept.parent_path(), box());
    EXPECT_EQ(kept.extension(), ".png");
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->parent_path(), agent_clip());
    EXPECT_EQ(mode, 0700u);
    // The folder seen through scratch during the fetch must be gone once the read has answered,
    // while the answer names a kept copy in box().
    EXPECT_EQ(entries(agent_clip()), 0u);
    EXPECT_NE(std::find(engine.calls().begin(), engine.calls().end(),
                        fmt::format("image_fit {} 1366 80", png.size())),
              engine.calls().end());

    // Three ways to fail: the file is written but the save is not reported done, the file is one
    // byte over 64 MiB (67,108,865 bytes), or the engine refuses the save. The private folder must
    // be gone after each of them too.
    struct Case {
        bool arrive;
        uint64_t bytes;
        bool refuse;
        std::string answer;
    } cases[] = {
        {false, 0, false, "transfer_failed: the picture did not come within 20 s"},
        {true, (64ull << 20) + 1, false, "transfer_failed: not a picture"},
        {false, 0, true, "clipboard_disabled: the host does not give its clipboard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        scratch.reset();
        engine.refuse_save = c.refuse;
        engine.take_calls();
        deliver(c.arrive, c.bytes);
        const auto [failed, waited] = read(read_action(std::nullopt, false));
        EXPECT_EQ(failure(failed), c.answer);
        EXPECT_EQ(entries(agent_clip()), 0u);
        // Only the case that runs out of time has a save to call off: the oversized one has
        // already ended and the refused one did not begin.
        if (!c.arrive && !c.refuse) {
            EXPECT_GE(waited, 20s);
            EXPECT_TRUE(engine.calls().back().starts_with("cancel_save v1 "));
        }
    }
}

TEST_F(Clipboard, AKeptCopyThatCannotBeMadeLeavesThePictureWithoutAFile) {
    mcp::engine::Encoded fitted;
    fitted.bytes = {1};
    fitted.mime = "image/jpeg";
    engine.pictures = {fitted};
    engine.clip_record = record(2, "", true, 5, 4);
    // The parent has to exist first; otherwise opening the stream for box() would fail silently
    // and nothing would block the folder.
    fs::create_directories(runner.files.download);
    std::ofstream(box()) << "a file where the folder would go";
    each = [&](Duration) {
        const auto all = transfers->all();
        // Waits until the save has its number, which the event needs, and does nothing once the
        // transfer is no longer in progress, so done is not reported twice.
        if (all.empty() || all.back().state != TState::InProgress || !all.back().save) return;
        const fs::path file = *all.back().folder / "c.png";
        std::ofstream(file) << "png";
        transfers->event(
            "v1", json{{"save", *all.back().save}, {"state", "done"}, {"path", file.string()}});
    };
    const auto step = read(read_action(std::nullopt, true)).first;
    // Comparing the whole object proves that it has no file entry. Both sizes are 0 because the
    // fitted picture above is given no width or height.
    EXPECT_EQ(done(step).object, (json{{"kind", "picture"}, {"width", 0}, {"height", 0}}));
}

TEST_F(Clipboard, WritesPutTextPicturesOrFilesAndTakeThemBackWhenTheyNeverLand) {
    const fs::path a = home() / "Halvane" / "a.png";
    std::ofstream(a) << "png";
    // Text and files are both given, and the text wins: the engine gets clip_text and no offer.
    const auto abc = mcp::clipboard::write(engine, "v1", runner.files, std::string("abc"),
                                           std::nullopt, std::vector<std::string>{a.string()});
    ASSERT_TRUE(std::holds_alternative<mcp::clipboard::Written>(abc));
    EXPECT_EQ(std::get<mcp::clipboard::Written>(abc).word, "text 1a47e90b");
    EXPECT_EQ(engine.take_calls(), std::vector<std::string>{"clip_text v1 abc"});

    const auto outside = mcp::clipboard::write(engine, "v1", runner.files, std::nullopt,
                                               std::string("/etc/hostname"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<mcp::act::AgentError>(outside));
    EXPECT_EQ(std::get<mcp::act::AgentError>(outside).code, mcp::tools::ErrorCode::PathNotAllowed);
    EXPECT_TRUE(engine.take_calls().empty());

    // Landed: the text's word came back.
    engine.clip_words = {std::string("text 1a47e90b")};
    auto [landed, t1] = drive(mcp::act::clipboard_write(runner, write_action("abc", {}, {})));
    EXPECT_EQ(done(landed).object, (json{{"kind", "text"}, {"length", 3}}));

    // Never confirmed: the offer is withdrawn and the files' transfer cancelled.
    engine.clip_words = {std::nullopt};
    engine.take_calls();
    auto [files, took] = drive(mcp::act::clipboard_write(
        runner, write_action({}, {}, std::vector<std::string>{a.string()})));
    EXPECT_EQ(failure(files),
              "transfer_failed: it did not get into the remote clipboard (busy there, or the "
              "network): try again, or type the text");
    EXPECT_GE(took, 3s);
    // The number in withdraw is the offer's: 1 for the files and 2 for the picture below, as the
    // text writes use none up. The files' transfer stays in the list as Cancelled instead of being
    // removed.
    const auto calls = engine.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "withdraw v1 1"), calls.end());
    ASSERT_EQ(transfers->all().size(), 1u);
    EXPECT_EQ(transfers->all()[0].state, TState::Cancelled);

    auto [picture, took2] =
        drive(mcp::act::clipboard_write(runner, write_action({}, a.string(), {})));
    EXPECT_EQ(failure(picture).substr(0, 16), "transfer_failed:");
    EXPECT_EQ(engine.calls().back(), "withdraw v1 2");
    EXPECT_EQ(transfers->all().size(), 1u);  // no transfer for a picture
}

}  // namespace
}  // namespace runner_test
