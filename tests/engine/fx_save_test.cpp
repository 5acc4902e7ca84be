// A save's thread against an offer held in memory: what it writes, how it names things, and how
// it ends on errors, cancels, stalls and changes of session or allow mask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <thread>

#include "fx_save_fake.h"
#include "support/temp_dir.h"

namespace {

using namespace zn::fx;
using fxtest::FakeEntry;
using fxtest::put;
using fxtest::slurp;
namespace fs = std::filesystem;

// Drives the save engine with an in-memory offer, a manual clock and a chosen rename function,
// then checks the files on disk and the reported codes. A test fills the fake's items, with item 0
// as the listing and the entries from 1 on, and starts a save; its thread pulls the items, writes
// below a temporary folder and reports back through the callback. The test waits for the final
// report before it looks at the tree. Once a save runs, the fx lock guards the fake and the engine
// state, and teardown must stop the saves before that state is deleted.
constexpr uint32_t kFile = ZN_FX_FILE;
constexpr uint32_t kFolder = ZN_FX_FOLDER;

// What one save reported.
struct Reports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> progress;  // bytes done, per progress report
    bool final = false;
    // Counted as well as flagged, so that a second final report would be noticed.
    int finals = 0;
    int code = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    std::string path;

    static void cb(void* u, int, uint64_t done, uint64_t total, int code, const char* path) {
        auto* r = static_cast<Reports*>(u);
        std::lock_guard<std::mutex> hold(r->m);
        if (code == 0) {
            r->progress.push_back(done);
            return;
        }
        r->final = true;
        ++r->finals;
        r->code = code;
        r->done = done;
        r->total = total;
        // A null path is recorded differently from an empty one, because an empty offer has to
        // report "".
        r->path = path != nullptr ? path : "(none)";
        r->cv.notify_all();
    }
    // The final code (a failsafe against a hung save, not a pace).
    int wait() {
        std::unique_lock<std::mutex> l(m);
        // INT_MIN matches no expected code, so a hung save shows up as a failed comparison.
        if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return final; })) return INT_MIN;
        return code;
    }
};

// Every name below root, relative, sorted; folders end in '/'.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        // The slash tells folders from files and also affects the sort: a space sorts before '/'
        // and '.', so "photos 2/" comes before "photos/" and "a 2.txt" before "a.txt".
        if (e.is_directory()) rel += '/';
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

uint64_t mtime_ms(const std::string& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

int rename_unsupported(const char*, const char*) {
    // Another errno that must lead to the link fallback instead of ending the save.
    errno = EOPNOTSUPP;
    return -1;
}

class FxSave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // A start without a session is refused with -20. No lock is needed yet, as no save runs.
        fx->session_up = true;
        fx->epoch = 1;
        fake.clock = &clock;
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> hold(fx->lock);
            // Set under the lock so that a reader between testing its condition and going to sleep
            // cannot miss the wake-up that follows.
            fx->stopping = true;
        }
        fx->data.notify_all();
        // Must come before the delete, because the save threads use fx. The fake and the reports
        // are members and outlive this call.
        saves_stop(fx);
        delete fx;
    }

    // Starts a save of the whole offer (name nullptr) or of one thing into dir.
    int start(const char* name = nullptr, const char* file_name = nullptr, RenameFn rename = rename_noreplace_syscall) {
        // A running save keeps the address of its Reports. Adding to the end of a deque leaves the
        // earlier ones where they are.
        Reports& r = reports.emplace_back();
        const SaveEnv env{&fake, &clock, rename};
        return fx_save_start(fx, env, SaveAsk{7, dir.path().c_str(), name, file_name, Reports::cb, &r});
    }
    int run(const char* name = nullptr, const char* file_name = nullptr) {
        // A refused start makes no report, so waiting for one would only use up the 60 s.
        if (start(name, file_name) <= 0) return INT_MIN;
        return reports.back().wait();
    }
    // Waits until every save has marked itself finished (right after its final report).
    void wait_reaped() {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(fx->lock);
                // Finished saves stay in the list until a later start removes them, so the flag is
                // checked and not the size. The lock is dropped between rounds to let the save
                // threads set it.
                if (std::all_of(fx->saves.begin(), fx->saves.end(), [](const auto& s) { return s->finished; })) return;
            }
            std::this_thread::yield();
        }
    }
    // Waits until a read of the fake reached a stall.
    void wait_stalled() {
        std::unique_lock<std::mutex> l(fx->lock);
        // The condition is tested before sleeping, so a stall reached before this call counts too.
        // The wait gives up the fx lock, which the fake needs to get to the stall.
        ASSERT_TRUE(fake.changed.wait_for(l, std::chrono::seconds(60), [&] { return fake.stalled; }));
    }

    zn_fx* fx = new zn_fx();
    base::ManualClock clock;
    fxtest::FakePulls fake;
    test_support::TempDir dir{"fx-save"};
    std::deque<Reports> reports;
};

TEST_F(FxSave, WholeOfferGetsFreeNamesAndNothingIsReplaced) {
    put(dir.sub("a.txt"), "old a");
    put(dir.sub("a 2.txt"), "old a 2");
    put(dir.sub("archive.tar.gz"), "old archive");
    put(dir.sub(".profile"), "old profile");
    fs::create_directory(dir.sub("photos"));
    put(dir.sub("photos/cat.jpg"), "old cat");
    // Only the top name of a thing is numbered. "photos" becomes "photos 2" and its entries follow
    // it there, so "cat.jpg" keeps its name and the old folder is not merged into.
    fxtest::serve(fake, {{kFile, "a.txt", "new a"},
                         {kFolder, "photos", ""},
                         {kFile, "photos/cat.jpg", "meow"},
                         {kFolder, "photos/2024", ""},
                         {kFile, "photos/2024/dog.jpg", std::string(100'000, 'd')},
                         {kFile, "archive.tar.gz", "new archive"},
                         {kFile, ".profile", "new profile"}});
    ASSERT_EQ(1, run());
    EXPECT_EQ(dir.sub("a 3.txt"), reports[0].path);
    EXPECT_EQ(reports[0].total, reports[0].done);
    // Only file bytes count: 5 for "new a", 4 for "meow", 100,000 for the dog, and 11 each for the
    // archive and the profile, 100,031 in all.
    EXPECT_EQ(5u + 4 + 100'000 + 11 + 11, reports[0].total);
    const std::vector<std::string> want = {".profile", ".profile 2", "a 2.txt", "a 3.txt", "a.txt",
                                           "archive.tar 2.gz", "archive.tar.gz", "photos 2/",
                                           "photos 2/2024/", "photos 2/2024/dog.jpg", "photos 2/cat.jpg",
                                           "photos/", "photos/cat.jpg"};
    EXPECT_EQ(want, tree(dir.path()));
    EXPECT_EQ("old a", slurp(dir.sub("a.txt")));
    EXPECT_EQ("new a", slurp(dir.sub("a 3.txt")));
    EXPECT_EQ("old cat", slurp(dir.sub("photos/cat.jpg")));
    EXPECT_EQ("meow", slurp(dir.sub("photos 2/cat.jpg")));
    EXPECT_EQ(std::string(100'000, 'd'), slurp(dir.sub("photos 2/2024/dog.jpg")));
    EXPECT_EQ("new archive", slurp(dir.sub("archive.tar 2.gz")));
    EXPECT_EQ("new profile", slurp(dir.sub(".profile 2")));
    EXPECT_EQ(1'600'000'000'123u, mtime_ms(dir.sub("photos 2/cat.jpg")));
    EXPECT_TRUE(fake.open.empty()) << "every pull is closed at the end";
    EXPECT_EQ(1, reports[0].finals);
}

TEST_F(FxSave, NamedThingUnderTheGivenName) {
    fxtest::serve(fake, {{kFile, "x.txt", "not this"},
                         {kFolder, "photos", ""},
                         {kFile, "photos/cat.jpg", "meow"},
                         {kFolder, "photos", ""},  // a second thing of that name: not taken
                         {kFile, "photos/other.jpg", "no"},
                         {kFile, "y.txt", "nor this"}});
    ASSERT_EQ(1, run("photos", "y"));
    EXPECT_EQ(dir.sub("y"), reports[0].path);
    // The total covers just the chosen thing, the 4 bytes of "meow", and not the whole offer.
    EXPECT_EQ(4u, reports[0].total);
    EXPECT_EQ((std::vector<std::string>{"y/", "y/cat.jpg"}), tree(dir.path()));
    // Items 1 and 5 are "x.txt" and the file of the second "photos". Neither may be opened, not
    // even as a look-ahead.
    EXPECT_EQ(0, fake.opens_of(1));
    EXPECT_EQ(0, fake.opens_of(5));
}

TEST_F(FxSave, NamedThingMissingEndsAfterTheListing) {
    fxtest::serve(fake, {{kFolder, "photos", ""}, {kFile, "photos/cat.jpg", "meow"}});
    // The name is matched against whole things, so a file that exists only inside "photos" is not
    // found, and the save ends with -2 before it pulls anything but the listing.
    EXPECT_EQ(-2, run("cat.jpg", "cat.jpg"));
    EXPECT_EQ(1, fake.opens_of(0));
    EXPECT_EQ(1u, fake.opened.size());
    EXPECT_TRUE(tree(dir.path()).empty());
}

TEST_F(FxSave, ListingsThatCannotBeUsedEndTheSave) {
    struct Case {
        const char* what;
        std::vector<FakeEntry> entries;
        uint64_t listing_size;          // > 0: a listing of this many bytes instead
        std::vector<std::string> left;  // what was written before the end
    };
    // The first three are refused before anything is written, so even the good "ok.txt" ahead of a
    // bad name does not appear. The last has well-formed names and fails only when "b/x" turns out
    // not to lie below "a", by which time the folder "a" exists and stays.
    const Case cases[] = {
        {"a backslash in a name", {{kFile, "ok.txt", "x"}, {kFile, "a\\b", "y"}}, 0, {}},
        {"a control byte in a name", {{kFile, "ok.txt", "x"}, {kFile, "a\tb", "y"}}, 0, {}},
        {"above 64 MiB", {}, (64u << 20) + 1, {}},
        // Found only while writing, after the thing before it.
        {"an entry outside its thing", {{kFolder, "a", ""}, {kFile, "b/x", "y"}}, 0, {"a/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir d{"fx-save-listing"};
        // Serving an offer overwrites only the items it lists, so leftovers of the case before
        // would remain.
        fake.items.clear();
        fxtest::serve(fake, c.entries);
        if (c.listing_size > 0) {
            // With no bytes set, the fake makes up a pattern of the given size, here one byte over
            // the limit.
            fake.items[0].bytes.clear();
            fake.items[0].size = c.listing_size;
        }
        Reports& r = reports.emplace_back();
        ASSERT_GT(fx_save_start(fx, SaveEnv{&fake, &clock, rename_noreplace_syscall},
                                SaveAsk{7, d.path().c_str(), nullptr, nullptr, Reports::cb, &r}),
                  0);
        EXPECT_EQ(-22, r.wait());
        EXPECT_EQ(c.left, tree(d.path()));
        // The record of opened pulls is not cleared between cases, so this holds for all cases up
        // to this one.
        EXPECT_EQ(0, fake.opens_of(1));
        // The next round changes the items without the lock, so this save must have finished with
        // them.
        wait_reaped();
    }
}

TEST_F(FxSave, CancelDuringALargeFileLeavesNoPart) {
    fxtest::serve(fake, {{kFile, "small.txt", "done first"}, {kFile, "big.bin", ""}});
    fake.items[2].size = 8u << 20;
    // The stall at 3 MiB fixes how much was received when the cancel comes, which makes the byte
    // counts below exact.
    fake.items[2].stall_at = 3u << 20;
    fake.advance_us = 50'000;  // four 64 KiB reads per progress report
    // The listing claims the big size too.
    std::vector<uint8_t> listing;
    listing_begin(listing, 2);
    listing_append(listing, kFile, 10, 0, "small.txt");
    listing_append(listing, kFile, 8u << 20, 0, "big.bin");
    fake.items[0].bytes.assign(listing.begin(), listing.end());

    const int id = start();
    ASSERT_GT(id, 0);
    wait_stalled();
    fx_save_cancel(fx, id);
    // None of the codes the fake can return here is -6, so the result comes from the cancel and
    // not from the interrupted read.
    EXPECT_EQ(-6, reports[0].wait());
    // The 10 bytes of "small.txt" plus 3 MiB of the big file give 3,145,738; the total of
    // 8,388,618 still counts the big file in full.
    EXPECT_EQ(10u + (3u << 20), reports[0].done);
    EXPECT_EQ(10u + (8u << 20), reports[0].total);
    // A file completed before the cancel is kept; only the one in progress is removed.
    EXPECT_EQ((std::vector<std::string>{"small.txt"}), tree(dir.path()));
    // 3 MiB is 48 reads of 64 KiB, and at four reads per report that makes about 12, so 10 leaves
    // some room.
    ASSERT_GE(reports[0].progress.size(), 10u);
    EXPECT_TRUE(std::is_sorted(reports[0].progress.begin(), reports[0].progress.end()));
    EXPECT_LE(reports[0].progress.back(), reports[0].done);
}

TEST_F(FxSave, EmptyFileKeepsItsListedTime) {
    // The first read of this item already returns 0, so the file must be created and dated without
    // any data arriving.
    fxtest::serve(fake, {{kFile, "empty", "", 1'500'000'000'250}});
    ASSERT_EQ(1, run());
    EXPECT_EQ("", slurp(dir.sub("empty")));
    EXPECT_EQ(1'500'000'000'250u, mtime_ms(dir.sub("empty")));
}

TEST_F(FxSave, PeerErrorsEndTheSaveAndRemoveTheItemInProgress) {
    struct Case {
        const char* what;
        int error;
        int timeouts;
        int want;
    };
    // A read returns -21 both for a wait that ran out and for the peer's error 21. The pull's own
    // error tells them apart: 21 ends the save, while 0 means try again, as the last case must do
    // three times before its data comes.
    const Case cases[] = {
        {"the file changed", 3, 0, -3},
        {"nothing came for 30 s", 21, 0, -21},
        {"waits that only ran out", 0, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir d{"fx-save-err"};
        fake.items.clear();
        fxtest::serve(fake, {{kFile, "first", "1"}, {kFile, "second", std::string(200'000, 's')}});
        fake.items[2].error = c.error;
        // The error comes after 70,000 of 200,000 bytes, so part of "second" has arrived and has
        // to be cleaned up, while "first" stays. With error 0 this position has no effect.
        fake.items[2].error_at = 70'000;
        fake.items[2].timeouts = c.timeouts;
        Reports& r = reports.emplace_back();
        ASSERT_GT(fx_save_start(fx, SaveEnv{&fake, &clock, rename_noreplace_syscall},
                                SaveAsk{7, d.path().c_str(), nullptr, nullptr, Reports::cb, &r}),
                  0);
        EXPECT_EQ(c.want, r.wait());
        const std::vector<std::string> want =
            c.want == 1 ? std::vector<std::string>{"first", "second"} : std::vector<std::string>{"first"};
        EXPECT_EQ(want, tree(d.path()));
    }
}

TEST_F(FxSave, SessionEndAndNarrowedMaskEndTheSave) {
    struct Case {
        const char* what;
        int want;
    };
    for (const Case& c : {Case{"session ended", -20}, Case{"files no longer allowed", -5}}) {
        SCOPED_TRACE(c.what);
        fake.items.clear();
        // Left set from the round before, it would let the wait below return before this save has
        // stalled.
        fake.stalled = false;
        fxtest::serve(fake, {{kFile, "big", std::string(100'000, 'b')}});
        // The stall comes after 64 KiB, so the save is ended in the middle of the file and the
        // empty tree proves that the partial file was removed.
        fake.items[1].stall_at = 65536;
        ASSERT_GT(start(), 0);
        wait_stalled();
        {
            // The saves are told and the pulls failed under one lock hold, so the save's thread
            // sees both changes or neither.
            std::lock_guard<std::mutex> hold(fx->lock);
            if (c.want == -20) {
                saves_session_end_locked(fx);
                fake.fail_open_locked(fx, 20);
            } else {
                fx->allow = ZN_FX_ALLOW_PICTURES;
                saves_allow_changed_locked(fx);
                fake.fail_open_locked(fx, 5);
            }
        }
        EXPECT_EQ(c.want, reports.back().wait());
        EXPECT_TRUE(tree(dir.path()).empty());
        std::lock_guard<std::mutex> hold(fx->lock);
        // The narrowed mask would otherwise stay in force for later starts.
        fx->allow = kAllowAll;
    }
}

TEST_F(FxSave, AtMostFourRunAndIdsWrap) {
    fxtest::serve(fake, {{kFile, "f", "x"}});
    // Stalling before the first byte of the listing keeps all four saves running while the fifth
    // is tried.
    fake.items[0].stall_at = 0;  // every save waits on its listing
    fx->last_save_id = INT32_MAX - 2;
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(start());
    // After INT32_MAX the count goes on at 1. Zero and negative values are not used as ids, since
    // callers take a positive result as success.
    EXPECT_EQ((std::vector<int>{INT32_MAX - 1, INT32_MAX, 1, 2}), ids);
    EXPECT_EQ(-22, start());
    for (int id : ids) fx_save_cancel(fx, id);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(-6, reports[static_cast<size_t>(i)].wait());
    // The refused fifth start added its own Reports entry, which must stay untouched.
    EXPECT_FALSE(reports[4].final);
    // A save reports its end just before it is marked finished. Starting in between could still
    // find four saves running and be refused.
    wait_reaped();
    // Finished saves no longer count once reaped by the next start.
    fake.items[0].stall_at = UINT64_MAX;
    // The id follows 2 directly, so the refused start used none up.
    EXPECT_EQ(3, start());
    EXPECT_EQ(1, reports.back().wait());
}

TEST_F(FxSave, StartRefusals) {
    fxtest::serve(fake, {});
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        // The entry carries id 7, the offer that start() asks for. The other tests leave this list
        // empty and their saves do start, so the refusal with -5 comes from this entry.
        fx->peer_offers.push_back(PeerOffer{7, 2, true});
    }
    EXPECT_EQ(-5, start());
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        // Cleared before the session is taken down, so that the next refusal has a single cause.
        fx->peer_offers.clear();
        fx->session_up = false;
    }
    EXPECT_EQ(-20, start());
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        fx->session_up = true;
    }
    Reports r;
    // An empty destination folder is refused at the start, so the local Reports is not used by any
    // save.
    EXPECT_EQ(-22, fx_save_start(fx, SaveEnv{&fake, &clock, rename_noreplace_syscall},
                                 SaveAsk{7, "", nullptr, nullptr, Reports::cb, &r}));
    EXPECT_EQ(1, run());
    EXPECT_EQ("", reports.back().path) << "an empty offer saves nothing";
}

TEST_F(FxSave, NameTakenBeforeTheFinalMoveGetsAVariant) {
    for (RenameFn rename : {rename_noreplace_syscall, rename_unsupported}) {
        SCOPED_TRACE(rename == rename_unsupported ? "link fallback" : "renameat2");
        test_support::TempDir d{"fx-save-race"};
        fake.items.clear();
        fxtest::serve(fake, {{kFile, "a.txt", "ours"}});
        // The other file appears while ours is being read. The fake drops the fx lock around this
        // call, so the name is taken before the final move without blocking the engine.
        fake.items[1].on_first_read = [&] { put(d.sub("a.txt"), "theirs"); };
        Reports& r = reports.emplace_back();
        ASSERT_GT(fx_save_start(fx, SaveEnv{&fake, &clock, rename}, SaveAsk{7, d.path().c_str(), nullptr, nullptr, Reports::cb, &r}), 0);
        EXPECT_EQ(1, r.wait());
        EXPECT_EQ("theirs", slurp(d.sub("a.txt")));
        EXPECT_EQ("ours", slurp(d.sub("a 2.txt")));
        // The exact list also shows that no ".part" is left, whichever way the file was moved.
        EXPECT_EQ((std::vector<std::string>{"a 2.txt", "a.txt"}), tree(d.path()));
        EXPECT_EQ(d.sub("a 2.txt"), r.path) << "the report names where the file went";
    }
}

TEST_F(FxSave, SmallFilesArePulledAhead) {
    std::vector<FakeEntry> entries = {{kFolder, "d", ""}};
    // Sizes from 1000 to 1008 bytes and a letter for each file make any mix-up between pulls
    // visible.
    for (int i = 0; i < 9; ++i) entries.push_back({kFile, "d/f" + std::to_string(i), std::string(1000 + i, 'a' + i)});
    entries.push_back({kFile, "d/big", std::string(70'000, 'B')});
    entries.push_back({kFile, "d/last", "z"});
    fxtest::serve(fake, entries);
    ASSERT_EQ(1, run());
    // One open per file means that a pull opened ahead is taken over when its file's turn comes,
    // not closed and opened again.
    for (uint32_t item = 2; item <= entries.size(); ++item) EXPECT_EQ(1, fake.opens_of(item)) << item;
    // The file being written plus three ahead of it.
    EXPECT_EQ(4u, fake.most_open);
    int ahead = 0;
    // The record holds each pull as it was opened, so one that was later kept still counts as
    // ahead. f0, f4 and f8 are opened in turn, and so are the big file and "last".
    for (const auto& p : fake.opened) ahead += p.reclaimable ? 1 : 0;
    EXPECT_EQ(6, ahead) << "f1-f3 and f5-f7 ride along; f8 has only the big file after it";
    for (const auto& p : fake.opened) {
        if (p.item >= 2 && p.item <= 10) {
            // Item 1 is the folder, so item n belongs to entries[n - 1], and the hint is the size
            // from the listing.
            EXPECT_EQ(entries[p.item - 1].bytes.size(), p.hint);
        }
    }
    for (const auto& p : fake.opened) {
        if (p.item == 11) {
            EXPECT_EQ(0u, p.hint) << "no hint for the big file";
        }
    }
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].bytes, slurp(dir.sub(entries[i].name)));
    EXPECT_TRUE(fake.open.empty());
}

}  // namespace
