// Saves between two endpoints on the simulated network: a generated tree offered by the host
// arrives on the viewer byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <map>
#include <thread>

#include "datagram.h"
#include "fx_pull_pair.h"
#include "fx_save.h"
#include "fx_save_fake.h"
#include "fx_xfer.h"

namespace {

namespace fs = std::filesystem;

// Runs real saves between two endpoints whose network moves only when the test steps it. The save
// works on its own thread, so the loop first waits until each save is finished or blocked in a
// read with nothing to give, and only then advances the network; virtual time therefore never runs
// ahead of the save. The end report is collected under a mutex of its own, and progress reports,
// which carry code 0, are dropped. The tests then compare the saved tree with the offered one, or
// check what a cancel leaves behind.
struct Final {
    std::mutex m;
    bool done = false;
    int code = 0;
    uint64_t bytes = 0;
    std::string path;
    static void cb(void* u, int, uint64_t done, uint64_t, int code, const char* path) {
        if (code == 0) return;
        auto* f = static_cast<Final*>(u);
        std::lock_guard<std::mutex> hold(f->m);
        f->done = true;
        f->code = code;
        f->bytes = done;
        f->path = path != nullptr ? path : "";
    }
    bool finished() {
        std::lock_guard<std::mutex> hold(m);
        return done;
    }
};

// Every name below root with what it holds: "/" for a folder, else the bytes and the mtime (ms).
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            // Folder times are left out of the comparison, as creating entries inside a folder
            // changes them.
            out[rel] = "/";
            continue;
        }
        struct stat st;
        ::stat(e.path().c_str(), &st);
        // Cut to whole milliseconds, the unit in which a listing carries times; finer digits of
        // the source would never match.
        const uint64_t ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        out[rel] = fxtest::slurp(e.path().string()) + "@" + std::to_string(ms);
    }
    return out;
}

class FxSaveSim : public fxtest::PullPair {
protected:
    // Whether the viewer's saves wait for the network: each is finished or blocked in a read of
    // a pull that has nothing to give yet.
    bool saves_settled() {
        // One lock hold covers the whole check, so the saves and their pulls are seen at the same
        // moment.
        zn_fx* fx = viewer->fx;
        std::lock_guard<std::mutex> hold(fx->lock);
        // Sampled on each call and kept once true, because a look-ahead pull may be gone by the
        // end of the save. Slots with id 0 are free.
        for (const auto& p : fx->pulls) saw_ahead = saw_ahead || (p.id != 0 && p.reclaimable);
        for (const auto& s : fx->saves) {
            if (s->finished) continue;
            const zn::fx::PullSlot* p = slot(viewer, s->current_pull);
            // Without a reader inside the pull, or with the pull closed or failed, the save's
            // thread still has work to do before the network matters.
            if (s->current_pull == 0 || p == nullptr || p->readers == 0 || p->closed || p->error != 0) return false;
            // Bytes ready or a known end reached also mean the read is about to return. With
            // contig 3000 and read_pos 1200, 1800 bytes are waiting, so the save is not settled.
            if (p->contig > p->read_pos || (p->end != zn::fx::kEndUnknown && p->read_pos >= p->end)) return false;
        }
        return true;
    }
    // Runs the network until the save reported its end; false after max_us of virtual time.
    bool run_save(Final& f, uint64_t max_us = 600'000'000) {
        // Each round counts as 1000 µs, so the default limit is 600,000 steps. The end is looked
        // for after settling and before stepping, so a finished save costs no further step.
        for (uint64_t t = 0; t < max_us; t += 1000) {
            while (!saves_settled()) std::this_thread::yield();
            if (f.finished()) return true;
            step();
        }
        return false;
    }
    // A folder (and what it holds) or file under the offered tree.
    uint32_t offer_things(const std::vector<std::pair<uint32_t, std::string>>& things) {
        std::vector<zn_fx_thing> list;
        for (const auto& [kind, name] : things) {
            // The offer gets raw pointers into these strings. A deque keeps its elements in place
            // on push_back, where a growing vector would move them and leave earlier pointers
            // dangling.
            paths_.push_back(path(name));
            list.push_back(zn_fx_thing{kind, paths_.back().c_str(), nullptr, 0, nullptr, &arg(), fxtest::count_release});
        }
        return zn_fx_offer(host, list.data(), static_cast<int>(list.size()));
    }

    bool saw_ahead = false;  // a look-ahead pull was open
    std::deque<std::string> paths_;
};

TEST_F(FxSaveSim, OfferedTreeArrivesByteForByte) {
    zn::set_drop_ratio(0.02, 0x5eed5a7e);
    fxtest::make_dir(path("Фото отпуска"));
    fxtest::make_dir(path("Фото отпуска/день 1"));
    fxtest::make_dir(path("Фото отпуска/день 1/日本 の 写真"));
    fxtest::make_dir(path("Фото отпуска/empty folder"));
    for (int i = 0; i < 60; ++i) {
        // Sizes run from 300 to 6,023 bytes and each file has its own seed, so two files swapped
        // by mistake would show.
        random_file("Фото отпуска/день 1/снимок " + std::to_string(i) + ".jpg", 300 + 97 * static_cast<size_t>(i),
                    static_cast<uint32_t>(i + 10));
    }
    random_file("Фото отпуска/день 1/日本 の 写真/big video.mp4", 1'500'000, 3);
    // With no bytes to fetch, the time in the listing is all that can restore this file's date.
    fxtest::make_file(path("Фото отпуска/empty file"), "", 1'500'000'000'250);
    random_file("read me.txt", 4'000, 4);
    const uint32_t id = offer_things({{ZN_FX_FOLDER, "Фото отпуска"}, {ZN_FX_FILE, "read me.txt"}});
    ASSERT_NE(0u, id);

    test_support::TempDir dest{"fx-save-sim"};
    fxtest::make_dir(dest.sub("Фото отпуска"));  // taken: the copy becomes "Фото отпуска 2"
    Final f;
    ASSERT_GT(zn_fx_save(viewer, id, dest.path().c_str(), Final::cb, &f), 0);
    ASSERT_TRUE(run_save(f));
    ASSERT_EQ(1, f.code);
    // With several things offered, the report names the first one's final path.
    EXPECT_EQ(dest.sub("Фото отпуска 2"), f.path);
    EXPECT_TRUE(saw_ahead);

    auto want = snapshot(path("Фото отпуска"));
    EXPECT_EQ(want, snapshot(dest.sub("Фото отпуска 2")));
    EXPECT_EQ(fxtest::slurp(path("read me.txt")), fxtest::slurp(dest.sub("read me.txt")));
    step();  // closed pulls send their cancels and go
    std::lock_guard<std::mutex> hold(viewer->fx->lock);
    for (const auto& p : viewer->fx->pulls) EXPECT_EQ(0, p.id) << "every pull is closed";
}

TEST_F(FxSaveSim, OneThingToAPathAndCancel) {
    fxtest::make_dir(path("a"));
    const std::string bytes = random_file("a/b.txt", 20'000, 5);
    random_file("big.bin", 6'000'000, 6);
    const uint32_t id = offer_things({{ZN_FX_FOLDER, "a"}, {ZN_FX_FILE, "big.bin"}});
    ASSERT_NE(0u, id);
    test_support::TempDir dest{"fx-save-sim-one"};

    // A refusal comes back as the return value alone. The callback must not run, since it would
    // write through the null user pointer.
    EXPECT_EQ(-22, zn_fx_save_one(viewer, id, "a", "no-separator", Final::cb, nullptr));
    Final one;
    // The trailing slash is dropped and "copy" takes the place of "a", so "a/b.txt" arrives as
    // "copy/b.txt".
    ASSERT_GT(zn_fx_save_one(viewer, id, "a", (dest.path() + "/copy/").c_str(), Final::cb, &one), 0);
    ASSERT_TRUE(run_save(one));
    EXPECT_EQ(1, one.code);
    EXPECT_EQ(dest.sub("copy"), one.path);
    EXPECT_EQ(bytes, fxtest::slurp(dest.sub("copy/b.txt")));

    Final big;
    const int save = zn_fx_save_one(viewer, id, "big.bin", (dest.path() + "/big.bin").c_str(), Final::cb, &big);
    ASSERT_GT(save, 0);
    // Steps only until the ".part" shows up, so that the cancel hits a file that is begun but far
    // from its 6,000,000 bytes.
    for (int i = 0; i < 200 && !fs::exists(dest.sub("big.bin.part")); ++i) {
        while (!saves_settled()) std::this_thread::yield();
        step();
    }
    ASSERT_TRUE(fs::exists(dest.sub("big.bin.part")));
    zn_fx_save_cancel(viewer, save);
    ASSERT_TRUE(run_save(big));
    EXPECT_EQ(-6, big.code);
    EXPECT_FALSE(fs::exists(dest.sub("big.bin.part")));
    EXPECT_FALSE(fs::exists(dest.sub("big.bin")));
}

}  // namespace
