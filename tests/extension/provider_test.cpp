// The provider without the kernel, over a scripted place: the tree by path and its errors, reads
// that wait, fail or are cut short, a new run of the application, copies that go, and its
// operations from eight threads at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "fake_place.h"
#include "fetch.h"
#include "provider.h"
#include "support/temp_dir.h"
#include "tree_json.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using exttest::entry;
using exttest::top;

// Calls hvf::Provider directly: paths go in, and attributes, bytes or negative errno values come
// out. A PlaceBridge links it to a FakePlace on a real socket, whose state, listings and files the
// tests change while the provider runs. The FakePlace writes fetched bytes into fetched_, so
// counting the files there shows what the provider keeps and deletes. make() replaces the provider
// to start with nothing cached. Paths reported through the invalidate callback collect in
// invalidated_ under mu_.
class ProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(place_.ok());
        fs::create_directory(fetched_);
        use_state(1, 1);
        // Entries 1, 2 and 4 pair by name with tops 0, 1 and 2 of the state; entry 3 lies inside
        // the folder. The files below are keyed to match: "k" with the number of a top, "i" with
        // the index of a listing entry.
        place_.set_listing(1, json{{"entries",
                                    {entry(1, "a.txt", "file", 3), entry(2, "d", "folder", 0),
                                     entry(3, "d/x", "file", 4), entry(4, "a.txt", "file", 2)}}});
        place_.set_file(1, "k0", "one");
        place_.set_file(1, "k2", "tw");
        place_.set_file(1, "i3", "four");
        make();
    }
    // Replaces only the state. Listings and files stay in the fake place, so a copy can go and
    // come back with the same content.
    void use_state(uint32_t run, uint64_t gen, bool with_copy = true) {
        json copies = json::array();
        if (with_copy) {
            copies.push_back(json{{"c", 1},
                                  {"tops", {top(0, "a.txt", "file", 3), top(1, "d", "folder", 0),
                                            top(2, "a.txt", "file", 2)}}});
        }
        place_.set_state(json{{"run", run}, {"gen", gen}, {"copies", copies}});
    }
    void make() {
        // The old provider is destroyed before the new one takes over the same fetched folder.
        provider_.reset();
        hvf::ProviderConfig c;
        c.fetched = fetched_;
        // The place here answers at once, yet on a starved machine an answer can take longer
        // than 200 ms. Deadlines that load never reaches keep no answer (ETIMEDOUT) a fault in
        // these tests; a garbled answer line reads as no answer too.
        c.state_ms = 10'000;
        c.list_ms = 10'000;
        c.wake_ms = 20;
        // The flag is atomic because a test sets it from another thread while a read is waiting.
        c.interrupted = [this] { return interrupted_.load(); };
        c.invalidate = [this](std::vector<std::string> paths) {
            // Operations can run on several threads at once, so the callback takes the lock before
            // it appends.
            std::lock_guard hold(mu_);
            for (auto& p : paths) invalidated_.push_back(std::move(p));
        };
        provider_ = std::make_unique<hvf::Provider>(c, bridge_);
    }
    // The whole file at `path`, or the errno of the first failing step.
    std::pair<std::string, int> cat(const std::string& path) {
        uint64_t h = 0;
        bool whole = false;
        if (const int rc = provider_->open(path, &h, &whole); rc != 0) return {"", rc};
        std::string out;
        char buf[4096];
        int rc = 0;
        for (;;) {
            // The offset is the number of bytes collected so far, which makes this a sequential
            // read until 0. A negative result ends the loop and becomes the error; bytes that came
            // before it are still returned.
            const ssize_t n = provider_->read(h, buf, sizeof buf, static_cast<off_t>(out.size()));
            if (n < 0) rc = static_cast<int>(n);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        // Reached after a failed read as well, so each handle that was opened is given back.
        provider_->release(h);
        return {out, rc};
    }
    size_t fetched_files() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(fetched_)) ++n;
        return n;
    }

    // Reverse destruction ends provider_ first, before the bridge it asks and the flag, mutex and
    // vector its callbacks use. Keep provider_ last.
    test_support::TempDir dir_;
    std::string fetched_ = dir_.sub("f");
    exttest::FakePlace place_{dir_.sub("s")};
    hvf::PlaceBridge bridge_{dir_.sub("s")};
    std::atomic<bool> interrupted_{false};
    std::mutex mu_;
    std::vector<std::string> invalidated_;
    std::unique_ptr<hvf::Provider> provider_;
};

TEST_F(ProviderTest, PathsAttributesAndTheirErrors) {
    struct Case {
        const char* path;
        int rc;
        bool folder;
        uint64_t size;
    };
    // The tops can be answered from the state, but "/c1/d/x" needs the listing. "/c01" and "/c+1"
    // are other spellings of copy 1, and "/c1.t0" is an identifier; none of them is accepted as a
    // path. A path that goes on below a file gives ENOTDIR, not ENOENT.
    const Case cases[] = {
        {"/", 0, true, 0},
        {"/c1", 0, true, 0},
        {"/c1/a.txt", 0, false, 3},
        {"/c1/a.txt (2)", 0, false, 2},
        {"/c1/d", 0, true, 0},
        {"/c1/d/x", 0, false, 4},
        {"/c1/nope", -ENOENT, false, 0},
        {"/c01", -ENOENT, false, 0},
        {"/c+1", -ENOENT, false, 0},
        {"/c1.t0", -ENOENT, false, 0},
        {"/c2", -ENOENT, false, 0},
        {"/c1/a.txt/x", -ENOTDIR, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        hvf::Attr a;
        ASSERT_EQ(provider_->stat(c.path, &a), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(a.folder, c.folder);
        EXPECT_EQ(a.size, c.size);
    }
    std::vector<std::pair<std::string, hvf::Attr>> kids;
    ASSERT_EQ(provider_->list("/c1", &kids), 0);
    // The folder shows three children, since "d/x" belongs one level down. They keep the order of
    // the tops.
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0].first, "a.txt");
    EXPECT_EQ(kids[0].second.mtime_ms, 5000u) << "the listing came with d/x's lookup";
    EXPECT_EQ(kids[2].first, "a.txt (2)");
    // The lookups under "/c1" and the list above share a single request, failed lookups included.
    EXPECT_EQ(place_.asked("list"), 1) << "a listing is asked for once";

    // A listing the place no longer has, and the place gone.
    place_.set_state(json{{"run", 1}, {"gen", 2}, {"copies", {json{{"c", 2}, {"tops", {top(0, "e", "folder", 0)}}}}}});
    hvf::Attr a;
    // The fake place has no listing for copy 2 and answers "gone". The folder itself is known from
    // the new state, but nothing below it can be found.
    EXPECT_EQ(provider_->stat("/c2/e/z", &a), -ENOENT);
}

TEST_F(ProviderTest, WithoutThePlaceTheRootIsEmptyAndCopiesCannotBeReached) {
    const std::string gone = dir_.sub("nobody");
    // Nobody listens on this path until `mute` is started further down.
    hvf::PlaceBridge nobody(gone);
    hvf::ProviderConfig c;
    c.fetched = fetched_;
    hvf::Provider p(c, nobody);
    std::vector<std::pair<std::string, hvf::Attr>> kids;
    EXPECT_EQ(p.list("/", &kids), 0);
    EXPECT_TRUE(kids.empty());
    hvf::Attr a;
    EXPECT_EQ(p.stat("/", &a), 0);
    // ENOTCONN says the place could not be asked, which is different from a copy that does not
    // exist.
    EXPECT_EQ(p.stat("/c1", &a), -ENOTCONN);

    // A place that never answers its state.
    exttest::ScriptedPlace mute(gone, [](const json&) { return exttest::Reply{{}, true}; });
    // The provider above keeps its own settings in this test; the short deadline is meant for the
    // second one, built below.
    c.state_ms = 50;
    c.wake_ms = 10;
    hvf::Provider q(c, nobody);
    // Something is listening now but stays silent, so the error is the timeout and not ENOTCONN.
    EXPECT_EQ(q.stat("/c1", &a), -ETIMEDOUT);
}

TEST_F(ProviderTest, ReadsWholeShortFailedAndInterrupted) {
    EXPECT_EQ(cat("/c1/a.txt"), (std::pair<std::string, int>{"one", 0}));
    EXPECT_EQ(cat("/c1/a.txt (2)"), (std::pair<std::string, int>{"tw", 0}));
    EXPECT_EQ(cat("/c1/d/x"), (std::pair<std::string, int>{"four", 0}));
    // Three different files, three fetches. The twins count separately although their names were
    // the same.
    EXPECT_EQ(place_.asked("fetch"), 3);
    EXPECT_EQ(cat("/c1/a.txt").first, "one");
    EXPECT_EQ(place_.asked("fetch"), 3) << "a finished fetch serves later opens";
    EXPECT_EQ(fetched_files(), 3u);
    uint64_t h = 0;
    bool whole = false;
    EXPECT_EQ(provider_->open("/c1/d", &h, &whole), -EISDIR);

    struct Case {
        const char* name;
        const char* error;
        bool short_write;
        int rc;
    };
    // With short_write only "fou" reaches the file although the fetch says "done", and the read
    // has to fail instead of padding up to the promised 4 bytes. "session" and "gone" both mean
    // the content is no longer to be had and give ENOENT; "failed" gives EIO.
    const Case cases[] = {
        {"done but short: never zeros", nullptr, true, -EIO},
        {"the session ended", "session", false, -ENOENT},
        {"gone", "gone", false, -ENOENT},
        {"failed", "failed", false, -EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();  // no finished fetches
        place_.short_write = c.short_write;
        place_.fetch_error = c.error;
        EXPECT_EQ(cat("/c1/d/x").second, c.rc);
    }
    place_.short_write = false;
    place_.fetch_error = nullptr;

    // A reader waiting on a fetch that stalls: the interruption ends its wait, the last release
    // ends the fetch and its part goes.
    make();
    // Half of "four" arrives, so the file holds "fo" and the fetch then stalls without a final
    // line.
    place_.hold_fetches = true;
    ASSERT_EQ(provider_->open("/c1/d/x", &h, &whole), 0);
    // Opening does not wait for the fetch; `whole` tells the caller that the file is not complete
    // yet.
    EXPECT_FALSE(whole);
    // The delay gives the read below time to start waiting before the flag is set.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        interrupted_ = true;
    });
    char buf[8];
    // Offset 2 is just past the two bytes that arrived, so this read has nothing to return and has
    // to wait.
    EXPECT_EQ(provider_->read(h, buf, sizeof buf, 2), -EINTR);
    // Joining before the flag is cleared keeps the thread from setting it again afterwards.
    later.join();
    interrupted_ = false;
    // Asks for exactly the bytes that are there, so it needs nothing more from the stalled fetch.
    EXPECT_EQ(provider_->read(h, buf, 2, 0), 2) << "what arrived is served";
    provider_->release(h);
    EXPECT_EQ(fetched_files(), 0u);
}

TEST_F(ProviderTest, ANewRunDropsEverythingAndAnOpenThatRacedItIsStale) {
    EXPECT_EQ(cat("/c1/d/x").first, "four");
    EXPECT_EQ(fetched_files(), 1u);
    // The run goes from 1 to 2 while the generation stays at 1, so the run alone has to mark
    // everything as outdated.
    use_state(2, 1);
    place_.set_file(1, "i3", "FOUR");
    uint64_t h = 0;
    bool whole = false;
    // The path was still known from the first run, and the open meets the second. Handing out a
    // file here could mix the two, so it fails and the caller has to look the path up again.
    EXPECT_EQ(provider_->open("/c1/d/x", &h, &whole), -ESTALE);
    EXPECT_EQ(fetched_files(), 0u) << "the last run's files go";
    {
        std::lock_guard hold(mu_);
        // Sorted because the order of the reports does not matter. The five paths are the copy,
        // its three tops and the nested entry.
        std::sort(invalidated_.begin(), invalidated_.end());
        EXPECT_EQ(invalidated_, (std::vector<std::string>{"/c1", "/c1/a.txt", "/c1/a.txt (2)",
                                                          "/c1/d", "/c1/d/x"}));
        invalidated_.clear();
    }
    EXPECT_EQ(cat("/c1/d/x").first, "FOUR") << "looked up again, fetched afresh";
    // One listing for each run.
    EXPECT_EQ(place_.asked("list"), 2) << "the listing of the last run was dropped";
}

TEST_F(ProviderTest, ACopyThatWentTakesItsListingAndFilesAlong) {
    EXPECT_EQ(cat("/c1/d/x").first, "four");
    EXPECT_EQ(cat("/c1/a.txt").first, "one");
    use_state(1, 2, false);
    std::vector<std::pair<std::string, hvf::Attr>> kids;
    // Asking for the root brings in the new state, and that is what removes the copy. The checks
    // on files and reported paths have to come after it.
    ASSERT_EQ(provider_->list("/", &kids), 0);
    EXPECT_TRUE(kids.empty());
    EXPECT_EQ(fetched_files(), 0u);
    std::lock_guard hold(mu_);
    // Looks for the copy and for an entry deep inside it, to show that the whole subtree is
    // reported and not just its top.
    EXPECT_NE(std::find(invalidated_.begin(), invalidated_.end(), "/c1"), invalidated_.end());
    EXPECT_NE(std::find(invalidated_.begin(), invalidated_.end(), "/c1/d/x"), invalidated_.end());
}

TEST_F(ProviderTest, OperationsFromEightThreadsAtOnce) {
    std::mutex bad_mu;
    std::vector<std::string> bad;  // which call answered what, for each outcome that is neither
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value, since the loop changes it while the threads are running.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                hvf::Attr a;
                std::vector<std::pair<std::string, hvf::Attr>> kids;
                // Odd threads use the nested file and even ones the top. Threads 0, 3 and 6 list
                // the root and the others the folder, so the operations overlap in different
                // combinations.
                const std::string file = t % 2 ? "/c1/d/x" : "/c1/a.txt";
                const std::string folder = t % 3 ? "/c1/d" : "/";
                const int s = provider_->stat(file, &a);
                const int l = provider_->list(folder, &kids);
                const auto [bytes, rc] = cat(file);
                // The copy comes and goes meanwhile: every outcome is whole or an error.
                std::string why;
                if (s != 0 && s != -ENOENT) why += " stat " + file + " = " + std::to_string(s);
                if (l != 0 && l != -ENOENT) why += " list " + folder + " = " + std::to_string(l);
                // A read that succeeds has to return exactly the full content. One that fails may
                // do so only with ENOENT, as the copy was away, or ESTALE, as the run changed
                // around the open.
                if (rc == 0 ? bytes != (t % 2 ? "four" : "one")
                            : rc != -ENOENT && rc != -ESTALE) {
                    why += " read " + file + " = " + std::to_string(rc) + " \"" + bytes + "\"";
                }
                if (!why.empty()) {
                    // Failures are only collected here and are reported from the main thread once
                    // all threads have joined.
                    std::lock_guard hold(bad_mu);
                    bad.push_back("thread " + std::to_string(t) + " round " +
                                  std::to_string(round) + ":" + why);
                }
                // Thread 0 alone changes the state. Rounds 0 to 9 are run 1, 10 to 19 run 2 and 20
                // to 29 run 3, and the copy is missing in each round divisible by 3. The last
                // round, 29, leaves it present.
                if (t == 0) use_state(1 + round / 10, static_cast<uint64_t>(round), round % 3 != 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& b : bad) ADD_FAILURE() << b;
    // The copy is still there at the end, so finished fetches may be left over. Destroying the
    // provider has to delete them.
    provider_.reset();
    EXPECT_EQ(fetched_files(), 0u) << "nothing is left at the end";
}

}  // namespace
