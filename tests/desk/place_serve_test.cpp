// The place serving its requests over a puller that stands in for file transfer: lists, fetches
// and their targets, session ends during fetches, slots, stalls, progress and the offers' paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "place_fakes.h"
#include "platform/headless/executor.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using placetest::FakeConnection;
using placetest::FakePuller;
using placetest::Offer;
using placetest::Thing;

// Runs a real Place against a temporary folder, with files served from memory and connections that
// record the answers. Offers finish through callbacks run by the headless executor, so a test has
// to let it run. serve() answers on the calling thread before it returns, so tests that must act
// in the middle of a fetch start ask() on another thread and meet it at the puller's gate or
// behind hold_files. One manual clock drives both the executor and the puller's stalls, so minutes
// pass without real waiting.
zn_ep* const kEp = reinterpret_cast<zn_ep*>(0x10);

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PlaceServe : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        config_.folder = dir_.sub("place");
        config_.fetched = dir_.sub("f");
        config_.test_paths = dir_.sub("p");
        make();
    }
    // Builds a Place from config_ as it is now; a test that changes config_ calls this again. The
    // Place from SetUp is destroyed before the new one is brought up. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    void make() {
        place_ = std::make_unique<desk::place::Place>(config_, exec_, puller_);
        ASSERT_TRUE(place_->up());
    }

    // Offers o (as the clipboard bridge would) and returns the paths it was given.
    std::vector<std::string> offer(const Offer& o, const clip_files_hooks* hooks = nullptr) {
        puller_.add(kEp, o);
        // "none yet" tells a callback that has not run from one that gave no paths. The callback
        // writes to this local by reference, so the helper only fits offers that are answered at
        // once; tests whose offers have to wait keep their own variable.
        std::vector<std::string> got{"none yet"};
        place_->offer(kEp, o.info, hooks, [&](std::vector<std::string> p) { got = std::move(p); });
        exec_.run_due();
        return got;
    }
    // Returns only the final line, so progress lines are skipped; a connection that got nothing
    // gives a null json. Pass conn to look at the earlier lines or to knock during the request.
    json ask(const std::string& line, FakeConnection& conn) {
        place_->serve(line, conn);
        const std::string last = conn.last();
        return last.empty() ? json() : json::parse(last);
    }
    json ask(const std::string& line) {
        FakeConnection conn;
        return ask(line, conn);
    }
    // The key is "i" for an item of the listing, counted from 1, or "k" for a top item, counted
    // from 0.
    std::string fetch_line(uint32_t c, const std::string& key, long n, const std::string& to) {
        return json{{"op", "fetch"}, {"c", c}, {key, n}, {"to", to}}.dump();
    }
    std::string f(const std::string& name) { return config_.fetched + "/" + name; }

    // Members are destroyed in reverse order, so place_ goes first, while the puller, executor and
    // clock it was given still exist. Keep place_ last, and clock_ ahead of the two that refer to
    // it.
    test_support::TempDir dir_;
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor exec_{clock_};
    FakePuller puller_{clock_};
    desk::place::PlaceConfig config_;
    std::unique_ptr<desk::place::Place> place_;
};

TEST_F(PlaceServe, ListsAndFetchesByEntryAndByTopItem) {
    const std::string big(300 * 1024, 'b');
    Offer o(4, {Thing{ZN_FX_FILE, "a.txt", "one"}, Thing{ZN_FX_FOLDER, "d", ""}},
            {Thing{ZN_FX_FILE, "a.txt", "one"}, Thing{ZN_FX_FOLDER, "d", ""},
             Thing{ZN_FX_FILE, "d/big.bin", big, 1'500'000'000'250}});
    // Only the tops get paths, under "c" and the copy's id; "d/big.bin" is known from the listing
    // alone.
    EXPECT_EQ(offer(o), (std::vector<std::string>{config_.test_paths + "/c1/a.txt",
                                                  config_.test_paths + "/c1/d"}));
    const json list = ask(R"({"op":"list","c":1})");
    ASSERT_EQ(list["entries"].size(), 3u);
    EXPECT_EQ(list["entries"][2]["path"], "d/big.bin");
    EXPECT_EQ(list["entries"][2]["size"], big.size());

    FakeConnection conn;
    // At 64 KiB a read, the 300 KiB file takes five reads, so the fetch has to go on past a
    // partial one.
    const json done = ask(fetch_line(1, "i", 3, f("big")), conn);
    EXPECT_EQ(done, (json{{"done", 1}, {"mtime", 1'500'000'000'250}}));
    EXPECT_NE(conn.got().find(R"({"got":)"), std::string::npos) << "progress lines come first";
    EXPECT_EQ(slurp(f("big")), big);
    struct stat st {};
    ASSERT_EQ(stat(f("big").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The listing's time is in milliseconds: 1'500'000'000'250 becomes 1'500'000'000 s and
    // 250'000'000 ns, so the fraction must not be lost.
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250'000'000);

    EXPECT_EQ(ask(fetch_line(1, "k", 0, f("a"))),
              (json{{"done", 1}, {"mtime", 1'600'000'000'000}}));
    EXPECT_EQ(slurp(f("a")), "one");
    EXPECT_EQ(ask(fetch_line(1, "k", 1, f("d"))), (json{{"error", "gone"}})) << "a folder";
    EXPECT_EQ(ask(fetch_line(2, "i", 1, f("x"))), (json{{"error", "gone"}})) << "no such copy";
    // Failed and finished requests alike must leave no pull open, the listing's own pull included.
    EXPECT_EQ(puller_.open_now(), 0);
}

TEST_F(PlaceServe, FetchTargetsOutsideTheFetchFolderOrThroughLinksAreRefused) {
    Offer o(1, {Thing{ZN_FX_FILE, "a.txt", "one"}});
    offer(o);
    // The subfolder exists, so "sub/x" cannot fail merely because its parent is missing. The file
    // outside has known contents, which would show a write through the link or the absolute path.
    std::filesystem::create_directories(f("sub"));
    std::ofstream(dir_.sub("outside")) << "keep";
    std::filesystem::create_symlink(dir_.sub("outside"), f("link"));
    const std::string targets[] = {f("sub/x"), dir_.sub("outside"), f(""),     f("."),
                                   f(".."),    config_.fetched,     f("link"), "f/x"};
    for (const auto& to : targets) {
        SCOPED_TRACE(to);
        EXPECT_EQ(ask(fetch_line(1, "i", 1, to)), (json{{"error", "failed"}}));
    }
    EXPECT_EQ(ask(R"({"op":"fetch","c":1,"i":1,"to":7})"), (json{{"error", "failed"}}));
    EXPECT_EQ(slurp(dir_.sub("outside")), "keep");
    EXPECT_FALSE(std::filesystem::exists(f("sub/x")));
}

TEST_F(PlaceServe, EndingTheSessionDuringAFetchAnswersSessionAndRemovesThePart) {
    Offer o(1, {Thing{ZN_FX_FILE, "a.bin", std::string(1 << 20, 'a')}});
    offer(o);
    // The chunk size is a plain size_t, so it is set before the fetching thread starts.
    puller_.chunk = 4096;
    puller_.hold_files = true;
    FakeConnection conn;
    auto fetch =
        std::async(std::launch::async, [&] { return ask(fetch_line(1, "i", 1, f("a")), conn); });
    // The session may end only once the fetch is inside a read; ended earlier, the test would not
    // cover a fetch under way.
    ASSERT_TRUE(puller_.wait_holding(1));
    place_->ended(kEp, false);
    // Files are still held back here, so the fetch gets no bytes and can only finish because of
    // the session's end. A held read returns after at most 200 ms, well within the two seconds.
    ASSERT_EQ(fetch.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), (json{{"error", "session"}}));
    EXPECT_FALSE(std::filesystem::exists(f("a")));
    place_->ended(kEp, true);
    EXPECT_EQ(ask(R"({"op":"state"})")["copies"].size(), 0u);
}

// The session end runs with the endpoint lock held, which a pull being opened waits for: the end
// must not wait for that fetch, and the pull, once open, is closed again.
TEST_F(PlaceServe, SessionEndDoesNotWaitForAPullThatNeedsItsLock) {
    Offer o(1, {Thing{ZN_FX_FILE, "a.bin", "abc"}});
    offer(o);
    // The listing is pulled now, so that the next pull to reach the gate is the file's.
    ASSERT_TRUE(ask(R"({"op":"list","c":1})").contains("entries"));
    // Declared outside the block because the destructor of an async future waits for its thread.
    // On an early return the gate must be released first, or that wait would never end.
    std::future<json> fetch;
    const int before = puller_.at_gate.load();
    {
        std::lock_guard endpoint_lock(puller_.gate);
        fetch = std::async(std::launch::async, [&] { return ask(fetch_line(1, "i", 1, f("a"))); });
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        // pull() counts itself before it takes the gate, so the number rises while the pull is
        // still blocked. The deadline turns a fetch that never gets there into a failure instead
        // of a hang.
        while (puller_.at_gate.load() == before && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_NE(puller_.at_gate.load(), before);
        // This thread holds the gate, so if ended() waited for the fetch, neither could go on.
        place_->ended(kEp, false);
    }
    ASSERT_EQ(fetch.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), (json{{"error", "session"}}));
    place_->ended(kEp, true);
    // The pull opens only after the gate is released, when the session has already ended, so the
    // fetch has to close a pull it can no longer use.
    EXPECT_EQ(puller_.open_now(), 0);
    EXPECT_FALSE(std::filesystem::exists(f("a")));
}

TEST_F(PlaceServe, NineFetchesShareEightSlotsAndAWaitingOneCanBeCancelled) {
    Offer o(1, {Thing{ZN_FX_FILE, "a.bin", "0123456789"}});
    offer(o);
    ASSERT_TRUE(ask(R"({"op":"list","c":1})").contains("entries"));
    puller_.hold_files = true;
    std::vector<std::future<json>> running;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop moves on while the thread runs. Each
        // fetch has its own target file.
        running.push_back(std::async(std::launch::async, [this, i] {
            return ask(fetch_line(1, "i", 1, f("r" + std::to_string(i))));
        }));
    }
    // All eight must be inside a read before the ninth starts, or it could take a slot itself. The
    // manual clock stands still while reads are held, so none of them counts as stalled.
    ASSERT_TRUE(puller_.wait_holding(8));
    FakeConnection ninth;
    auto waiting =
        std::async(std::launch::async, [&] { return ask(fetch_line(1, "i", 1, f("n")), ninth); });
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "no slot for the ninth";
    EXPECT_EQ(puller_.opened(), 9) << "the listing and eight fetches";
    ninth.knock = true;  // its client hangs up
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), (json{{"error", "failed"}}));
    EXPECT_FALSE(std::filesystem::exists(f("n")));
    puller_.hold_files = false;
    for (auto& r : running) EXPECT_EQ(r.get()["done"], 1);
    // Still nine after the slots came free: the cancelled fetch never opened a pull.
    EXPECT_EQ(puller_.opened(), 9);
}

TEST_F(PlaceServe, AStalledFetchFailsAfterAMinute) {
    Offer o(1, {Thing{ZN_FX_FILE, "a.bin", "abc"}});
    offer(o);
    // The listing has to be there before the stall begins, because stall holds up reads of
    // listings too.
    ASSERT_TRUE(ask(R"({"op":"list","c":1})").contains("entries"));
    puller_.stall = true;
    const uint64_t start = clock_.now_us();
    EXPECT_EQ(ask(fetch_line(1, "i", 1, f("a"))), (json{{"error", "failed"}}));
    // Each stalled read moves the clock by 200 ms and gives nothing. The fetch must last past 60 s
    // but stop within half a second of it: giving up at 60.2 s, after 301 reads, would pass.
    EXPECT_GT(clock_.now_us() - start, 60'000'000u);
    EXPECT_LT(clock_.now_us() - start, 60'500'000u);
    EXPECT_FALSE(std::filesystem::exists(f("a")));
}

// Keeps the progress reports in the order they came; user points to the Reports itself. Status 0
// is a copy under way, 1 a complete one, and a negative value is the error of a failed read.
struct Reports {
    std::vector<std::tuple<uint64_t, uint64_t, int32_t>> seen;
    static void on(void* user, uint32_t, uint64_t done, uint64_t total, int32_t status) {
        static_cast<Reports*>(user)->seen.emplace_back(done, total, status);
    }
};

TEST_F(PlaceServe, ProgressReportsEndWithTheCompleteCopyUnlessAnotherFetchCame) {
    Offer o(1, {Thing{ZN_FX_FILE, "a", "12345"}, Thing{ZN_FX_FILE, "b", "678"}});
    Reports r;
    clip_files_hooks hooks{nullptr, nullptr, Reports::on, &r};
    offer(o, &hooks);
    EXPECT_EQ(ask(fetch_line(1, "k", 0, f("a")))["done"], 1);
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0], std::make_tuple(5u, 8u, 0)) << "the total is the listing's";
    exec_.advance_us(1'000'000);
    EXPECT_EQ(ask(fetch_line(1, "k", 1, f("b")))["done"], 1);
    // A final report is held back for more than a second. The first fetch is now 1.6 s old and the
    // second 0.6 s; the first one's report was dropped when the second began, so only the two
    // progress reports are there.
    exec_.advance_us(600'000);
    EXPECT_EQ(r.seen.size(), 2u) << "the first fetch's final report gave way to the second's";
    exec_.advance_us(1'000'000);
    ASSERT_EQ(r.seen.size(), 3u);
    // Bytes add up over the offer's fetches: 5 from "a" and 3 from "b" make the full 8.
    EXPECT_EQ(r.seen[2], std::make_tuple(8u, 8u, 1));
    // The hook gets the read's own error number, while the client only learns "failed".
    puller_.fail = -4;
    EXPECT_EQ(ask(fetch_line(1, "k", 1, f("c")))["error"], "failed");
    EXPECT_EQ(std::get<2>(r.seen.back()), -4);
}

TEST_F(PlaceServe, OffersWaitForTheExtensionsMountAndTripTheBreaker) {
    // Without test paths the place looks for offered files under the mount, so it has to be built
    // anew with the changed settings.
    config_.test_paths.clear();
    config_.mount = dir_.sub("m");
    bool mounted = false;
    config_.mounted = [&] { return mounted; };
    make();
    Offer o(1, {Thing{ZN_FX_FILE, "a.txt", "one"}});
    // This offer still uses up id 1, so the next one looks in c2. It does not open the breaker
    // either: the next offer is waited for straight away.
    EXPECT_EQ(offer(o), std::vector<std::string>{}) << "nothing mounted";
    mounted = true;
    std::vector<std::string> got{"none yet"};
    puller_.add(kEp, o);
    place_->offer(kEp, o.info, nullptr, [&](std::vector<std::string> p) { got = std::move(p); });
    exec_.advance_us(600'000);
    EXPECT_EQ(got, std::vector<std::string>{"none yet"});
    // The file appears only after the offer was made, so the place has to look again by itself as
    // the clock moves.
    std::filesystem::create_directories(config_.mount + "/c2");
    std::ofstream(config_.mount + "/c2/a.txt") << "";
    exec_.advance_us(200'000);
    EXPECT_EQ(got, std::vector<std::string>{config_.mount + "/c2/a.txt"});

    // A copy that never shows: no paths after 5 s, and none at once for a minute after.
    got = {"none yet"};
    place_->offer(kEp, o.info, nullptr, [&](std::vector<std::string> p) { got = std::move(p); });
    // 4.9 s and then 5.2 s in all enclose the limit of five seconds. This is copy 3, and no c3
    // folder is ever made.
    exec_.advance_us(4'900'000);
    EXPECT_EQ(got, std::vector<std::string>{"none yet"});
    exec_.advance_us(300'000);
    EXPECT_EQ(got, std::vector<std::string>{});
    // The file for copy 4 is already in place, so only the open breaker can explain the empty
    // answer. The refused offer uses up its id all the same, and the next one looks in c5.
    std::filesystem::create_directories(config_.mount + "/c4");
    std::ofstream(config_.mount + "/c4/a.txt") << "";
    EXPECT_EQ(offer(o), std::vector<std::string>{}) << "the breaker is open";
    exec_.advance_us(60'000'000);
    std::filesystem::create_directories(config_.mount + "/c5");
    std::ofstream(config_.mount + "/c5/a.txt") << "";
    EXPECT_EQ(offer(o), std::vector<std::string>{config_.mount + "/c5/a.txt"});
}

}  // namespace

namespace {

TEST_F(PlaceServe, TwinTopsGetPathsOfTheirOwn) {
    Offer o(6, {Thing{ZN_FX_FILE, "a.txt", "one"}, Thing{ZN_FX_FILE, "a.txt", "two"},
                Thing{ZN_FX_FILE, "", "x"}, Thing{ZN_FX_FILE, "..", "y"}});
    // The number goes after the whole name, behind the extension. An empty name and ".." both
    // become "_", which makes them twins in turn, so the second one is "_ (2)".
    EXPECT_EQ(offer(o), (std::vector<std::string>{
                            config_.test_paths + "/c1/a.txt", config_.test_paths + "/c1/a.txt (2)",
                            config_.test_paths + "/c1/_", config_.test_paths + "/c1/_ (2)"}));
}

TEST_F(PlaceServe, TheExtensionIsStartedAtBringUpAndWhenAnOfferFindsNoMount) {
    config_.test_paths.clear();
    config_.mount = dir_.sub("m");
    bool mounted = false, starts_mount = false;
    int started = 0;
    config_.mounted = [&] { return mounted; };
    config_.start_extension = [&] {
        ++started;
        mounted = starts_mount;
        return mounted;
    };
    // The Place from SetUp had no start_extension, so only this bring-up is counted. It fails,
    // which opens the breaker for the offer below.
    make();
    EXPECT_EQ(started, 1) << "at bring-up";
    Offer o(1, {Thing{ZN_FX_FILE, "a.txt", "one"}});
    EXPECT_EQ(offer(o), std::vector<std::string>{}) << "the start failed: the breaker is open";
    EXPECT_EQ(started, 1);
    exec_.advance_us(60'000'000);
    starts_mount = true;
    // The file is there before the offer, so the paths come as soon as the start succeeds, and the
    // helper's single run of due work is enough.
    std::filesystem::create_directories(config_.mount + "/c2");
    std::ofstream(config_.mount + "/c2/a.txt") << "";
    EXPECT_EQ(offer(o), std::vector<std::string>{config_.mount + "/c2/a.txt"});
    EXPECT_EQ(started, 2) << "started again once the breaker let it";
    // The last start succeeded and left the breaker closed, so a lost mount is started again at
    // once, without a minute's wait.
    mounted = false;  // the extension went away
    std::filesystem::create_directories(config_.mount + "/c3");
    std::ofstream(config_.mount + "/c3/a.txt") << "";
    EXPECT_EQ(offer(o), std::vector<std::string>{config_.mount + "/c3/a.txt"});
    EXPECT_EQ(started, 3);
}

}  // namespace
