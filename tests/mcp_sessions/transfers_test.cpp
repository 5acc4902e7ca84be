// The transfer table: numbering, events with their counters, rates and states, early events of
// unbound downloads and their limit, the download mark on real folders, waiting, and cancelling a
// session's transfers.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/files/ops.h"
#include "mcp/files/transfers.h"
#include "support/scripted_agent_engine.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
using mcp::files::Transfer;
using mcp::files::Transfers;
using mcp::files::TState;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the transfer table through its public calls and checks the resulting states, counters and
// folder marks. A transfer is added first; a download then gets its save number from bind_save,
// while an upload is matched by the send number given to add. Engine events, fed in as JSON with
// the view they belong to, find the transfer by that number and move it on. Time comes from a
// hand-advanced clock shared with the table, so rates and deadlines are exact. Marks are read back
// with lgetxattr, which looks at a link itself and returns a length without a terminating null.
std::optional<std::string> mark_of(const std::filesystem::path& p) {
    char buffer[128] = {};
    const ssize_t n = ::lgetxattr(p.c_str(), "user.halvane.quarantine", buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

class TransferTable : public ::testing::Test {
  protected:
    // Must stay declared before the table: members are initialised in declaration order, and the
    // table's initialiser copies this pointer.
    std::shared_ptr<mcp::sessions::ManualClock> clock = std::make_shared<mcp::sessions::ManualClock>();
    std::function<std::optional<mcp::files::MarkError>(const std::filesystem::path&)> mark;
    // Looks at `mark` on every call rather than once, so a test can swap the marking step after
    // the table is built. While `mark` is empty, the real quarantine runs on the folder.
    Transfers table{{clock, {}, [this](const std::filesystem::path& p) {
                         return mark ? mark(p) : mcp::files::quarantine(p);
                     }}};
    test_support::TempDir tmp;

    // Leaves the download unbound: events with a save number cannot reach it until the test calls
    // bind_save. Without a folder argument it has nowhere to put a mark.
    std::string download(const std::string& view, std::optional<std::filesystem::path> folder = {}) {
        return table.add(view, false, 3, std::nullopt, TState::InProgress, std::move(folder), 1);
    }
};

TEST_F(TransferTable, NumbersAreSharedByAllSessionsAndTheSummaryReadsTheCounters) {
    const std::string t1 = download("v1");
    EXPECT_EQ(t1, "t1");
    EXPECT_EQ(table.add("v2", true, 12, std::nullopt, TState::ReadyToPaste, std::nullopt, 2), "t2");
    ASSERT_TRUE(table.bind_save(t1, 7));
    // 10 of 100 bytes gives 10%, while both sizes round to 0 MB. A single sample has nothing to be
    // compared with, so the rate stays 0.
    table.event("v1", json{{"save", 7}, {"got", 10}, {"total", 100}, {"state", "run"}});
    EXPECT_EQ(table.summary("v1"),
              (std::vector<std::string>{"download t1: 10%, 0 of 0 MB, 0.0 MB/s"}));
    EXPECT_EQ(table.summary("v2"),
              (std::vector<std::string>{"upload t2: 0%, 0 of 0 MB, 0.0 MB/s"}));
    EXPECT_FALSE(table.running("v2"));  // ready_to_paste does not count
    EXPECT_TRUE(table.running("v1"));
    EXPECT_EQ(table.active("v1")->id, "t1");
    EXPECT_EQ(mcp::files::status(*table.get("t1")),
              (json{{"bytes_per_second", 0.0}, {"got", 10}, {"state", "in_progress"},
                    {"total", 100}, {"transfer", "t1"}}));
}

TEST_F(TransferTable, RateSamplesAtMostEveryFiftyMillisecondsAndSmooths) {
    const std::string id = download("v1");
    table.bind_save(id, 1);
    const auto at = [&](uint64_t got) { table.event("v1", json{{"save", 1}, {"got", got}}); };
    at(0);
    clock->advance(30ms);
    // Only 30 ms after the first sample, so it is not taken as a new one. Were it taken, the next
    // rate would be 999,500 bytes over 0.97 s instead of 1,000,000 over one second.
    at(500);
    EXPECT_EQ(table.get(id)->rate, 0);
    clock->advance(970ms);  // one second after the first sample
    at(1'000'000);
    EXPECT_DOUBLE_EQ(table.get(id)->rate, 1'000'000);
    clock->advance(1s);
    at(1'500'000);
    // Later rates keep 0.7 of the old value and add 0.3 of the new: 700,000 + 150,000 = 850,000.
    // The first measured rate above is taken whole, not blended with the initial 0.
    EXPECT_DOUBLE_EQ(table.get(id)->rate, 0.7 * 1'000'000 + 0.3 * 500'000);
    clock->advance(1s);
    at(10);  // fewer bytes than the sample counts as none moved
    // The count fell from 1,500,000 to 10, so the new part is 0 and only 0.7 of 850,000 remains,
    // 595,000. An unsigned subtraction would give a huge rate here.
    EXPECT_DOUBLE_EQ(table.get(id)->rate, 0.7 * 850'000);
}

TEST_F(TransferTable, StatesFromEvents) {
    const std::string up = table.add("v1", true, 12, std::nullopt, TState::ReadyToPaste, {}, 1);
    table.set(up, TState::Cancelled);
    table.event("v1", json{{"send", 12}, {"got", 5}, {"total", 5}, {"state", "run"}});
    EXPECT_EQ(table.get(up)->state, TState::Cancelled);  // a cancelled upload ignores "run"
    table.event("v1", json{{"send", 12}, {"got", 5}, {"total", 5}, {"state", "done"}});
    EXPECT_EQ(table.get(up)->state, TState::Done);  // but not "done"

    const std::string down = download("v1");
    table.bind_save(down, 4);
    // The error arrives as a number and is kept as text.
    table.event("v1", json{{"save", 4}, {"state", "failed"}, {"error", 23}});
    EXPECT_EQ(table.get(down)->state, TState::Failed);
    EXPECT_EQ(table.get(down)->error, "23");
    table.event("v1", json{{"save", 4}, {"state", "run"}});  // a failed download stays failed
    EXPECT_EQ(table.get(down)->state, TState::Failed);

    // Another view's event, wrong kinds and unknown numbers change nothing.
    const std::string other = download("v2");
    table.bind_save(other, 5);
    // The first event carries the right save number but comes from v1, while the download belongs
    // to v2: a number counts only within its view.
    for (const json& e : {json{{"save", 5}, {"state", "failed"}}, json{{"save", "5"}},
                          json{{"send", -1}}, json::array(), json{{"save", 99}, {"state", "failed"}}})
        table.event("v1", e);
    EXPECT_EQ(table.get(other)->state, TState::InProgress);
}

TEST_F(TransferTable, ADoneDownloadIsMarkedBeforeItCountsAsDone) {
    const std::filesystem::path folder = tmp.path() + "/box";
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "a.txt") << "a";
    const std::string id = download("v1", folder);
    table.bind_save(id, 2);
    table.event("v1", json{{"save", 2}, {"got", 1}, {"total", 1}, {"state", "done"}, {"path", "/x"}});
    const Transfer t = *table.get(id);
    // Done without a mark is the outcome on a file system that lacks user attributes, so there is
    // nothing to read back below. A failed marking is not skipped: it gives Failed and is caught
    // by the next check.
    if (!t.marked && t.state == TState::Done) GTEST_SKIP() << "this file system keeps no user attributes";
    EXPECT_EQ(t.state, TState::Done);
    EXPECT_EQ(t.path, "/x");
    // The mark goes on the folder itself, its subfolder and the file inside, not just on the top
    // level.
    for (const auto& p : {folder, folder / "sub", folder / "sub" / "a.txt"}) {
        const auto value = mark_of(p);
        ASSERT_TRUE(value) << p;
        EXPECT_TRUE(value->starts_with("0081;")) << *value;
        EXPECT_TRUE(value->ends_with(";Halvane;")) << *value;
    }
    // The number is written in lowercase hex without padding, and a negative one becomes 0.
    EXPECT_EQ(mcp::files::quarantine_value(0x5f5e100), "0081;5f5e100;Halvane;");
    EXPECT_EQ(mcp::files::quarantine_value(-5), "0081;0;Halvane;");
}

TEST_F(TransferTable, MarkingFailuresAndUnsupportedFileSystems) {
    const std::filesystem::path folder = tmp.path() + "/linked";
    std::filesystem::create_directories(folder);
    // Creating a link does not need its target to exist. Marking has to stop at the link instead
    // of following it to a file outside the download folder.
    std::filesystem::create_symlink("/etc/hostname", folder / "link");
    const std::string linked = download("v1", folder);
    table.bind_save(linked, 1);
    table.event("v1", json{{"save", 1}, {"state", "done"}});
    EXPECT_EQ(table.get(linked)->state, TState::Failed);
    const auto error = table.get(linked)->error.value_or("");
    // Without user attributes the folder itself fails first with the system's text.
    if (error.find("not supported") == std::string::npos) {
        EXPECT_EQ(error, "download-origin marking failed: download path became a symbolic link");
    }

    // Added without a folder, so marking fails before it touches the disk, and the failure ends up
    // in the transfer's error.
    const std::string missing = download("v1");
    table.bind_save(missing, 2);
    table.event("v1", json{{"save", 2}, {"state", "done"}});
    EXPECT_EQ(table.get(missing)->error, "download-origin marking failed: download folder missing");

    // Linux enforces nothing with the mark: without attributes the download is still done.
    mark = [](const std::filesystem::path&) {
        return std::optional<mcp::files::MarkError>(
            {std::make_error_code(std::errc::operation_not_supported), "not supported"});
    };
    const std::string vfat = download("v1", folder);
    table.bind_save(vfat, 3);
    table.event("v1", json{{"save", 3}, {"state", "done"}});
    EXPECT_EQ(table.get(vfat)->state, TState::Done);
    EXPECT_FALSE(table.get(vfat)->marked);

    // A cancelled download stays cancelled, yet its folder is marked.
    mark = [](const std::filesystem::path&) { return std::optional<mcp::files::MarkError>(); };
    const std::string cancelled = download("v1", folder);
    table.bind_save(cancelled, 4);
    table.set(cancelled, TState::Cancelled);
    table.event("v1", json{{"save", 4}, {"state", "done"}});
    EXPECT_EQ(table.get(cancelled)->state, TState::Cancelled);
    EXPECT_TRUE(table.get(cancelled)->marked);
}

TEST_F(TransferTable, EarlyEventsReplayAtBindingAndTheSixtyFifthKeyFailsTheUnbound) {
    const std::string id = download("v1");
    table.event("v1", json{{"save", 9}, {"got", 40}, {"total", 50}, {"state", "run"}});
    EXPECT_EQ(table.pending_keys(), 1u);
    EXPECT_TRUE(table.bind_save(id, 9));
    EXPECT_EQ(table.get(id)->got, 40u);
    EXPECT_EQ(table.pending_keys(), 0u);  // no download of the view is unbound any more

    const std::string a = download("v2");
    const std::string b = download("v2");
    // Numbers 100 to 163 are 64 distinct keys, exactly the limit, so nothing fails yet.
    for (int save = 100; save < 164; ++save) table.event("v2", json{{"save", save}});
    EXPECT_EQ(table.pending_keys(), Transfers::kPendingKeys);
    table.event("v2", json{{"save", 120}, {"got", 1}});  // a key already held is replaced
    EXPECT_EQ(table.get(a)->state, TState::InProgress);
    // The 65th distinct key. Any held event might belong to any unbound download, so both of the
    // view's downloads fail, not just one.
    table.event("v2", json{{"save", 999}});
    for (const auto& t : {a, b}) {
        EXPECT_EQ(table.get(t)->state, TState::Failed);
        EXPECT_EQ(table.get(t)->error, "download completion queue exceeded");
    }
    // A failed download can no longer be bound, even to a number whose event had been held.
    EXPECT_FALSE(table.bind_save(a, 120));
    // Events of a view without unbound downloads are not kept.
    const size_t held = table.pending_keys();
    table.event("v3", json{{"save", 1}});
    EXPECT_EQ(table.pending_keys(), held);
}

TEST_F(TransferTable, CancelViewWithdrawsOffersCancelsSavesAndLeavesFinishedOnes) {
    testsupport::ScriptedAgentEngine engine;
    const std::string offered = table.add("v1", true, 12, std::nullopt, TState::ReadyToPaste, {}, 1);
    const std::string saving = download("v1");
    table.bind_save(saving, 6);
    const std::string unbound = download("v1");
    const std::string finished = table.add("v1", true, 13, std::nullopt, TState::Done, {}, 1);
    const std::string elsewhere = download("v2");
    table.cancel_view("v1", engine);
    // Only two engine calls: the unbound download has no save number to cancel, and the finished
    // upload's offer 13 is left alone. Both open v1 transfers with a number are passed on in the
    // order they were added.
    EXPECT_EQ(engine.calls(), (std::vector<std::string>{"withdraw v1 12", "cancel_save v1 6"}));
    for (const auto& t : {offered, saving, unbound}) EXPECT_EQ(table.get(t)->state, TState::Cancelled);
    EXPECT_EQ(table.get(finished)->state, TState::Done);
    EXPECT_EQ(table.get(elsewhere)->state, TState::InProgress);
}

// A cancelled save may still hold its partial file when the call prunes; the engine's report of
// the save's end prunes again. A chosen root stays, the default one may go; other events prune
// nothing.
TEST_F(TransferTable, ASaveThatEndedBadlyIsPrunedOnceTheEngineLetsGo) {
    namespace fs = std::filesystem;
    // `end` is the state the engine reports, `root_too` the flag given to both prunings, and
    // `root_stays` whether the root should survive. The table outlives the loop, so a reused save
    // number could match an earlier case's download.
    struct Case {
        const char* end;
        bool root_too;
        bool root_stays;
        uint32_t save;  // each case a save of its own
    };
    for (const Case c : {Case{"cancelled", false, true, 8}, Case{"failed", false, true, 9},
                         Case{"cancelled", true, false, 10}}) {
        SCOPED_TRACE(std::string(c.end) + (c.root_too ? ", default root" : ", chosen root"));
        const fs::path root = tmp.path() + "/root";
        const fs::path folder = root / "Office" / "2026-03-07 09.05.00";
        fs::create_directories(folder);
        const std::string id = download("v1", folder);
        table.bind_save(id, c.save);
        // Registers the folder for pruning when the save's end is reported; it removes nothing
        // now, and the part file is written after it.
        table.prune_at_end(id, root, c.root_too);
        std::ofstream(folder / "big.bin.part") << "partial";
        table.event("v1", json{{"save", c.save}, {"got", 7}, {"state", "run"}});
        table.set(id, TState::Cancelled);
        mcp::files::prune(folder, root, c.root_too);  // what the call does: the part file holds
        EXPECT_TRUE(fs::exists(folder));
        fs::remove(folder / "big.bin.part");  // the engine's own clean-up
        // Same save number from v2 with the folder already empty: if the view were ignored, the
        // folder would go here.
        table.event("v2", json{{"save", c.save}, {"state", c.end}});  // another session's save
        EXPECT_TRUE(fs::exists(folder));
        table.event("v1", json{{"save", c.save}, {"state", c.end}});
        // Pruning climbs: the dated folder goes, then its emptied parent, and the root as well
        // only when `root_too` is set.
        EXPECT_FALSE(fs::exists(root / "Office"));
        EXPECT_EQ(fs::exists(root), c.root_stays);
        fs::remove_all(root);
    }
}

TEST_F(TransferTable, WaitEndsAtOnceOnAnEndAtTheDeadlineOrWhenWoken) {
    asio::io_context io;
    std::vector<std::optional<Transfer>> got;
    const auto wait = [&](std::string id, std::chrono::seconds limit) {
        // The id and limit are captured by value because the coroutine first runs when the
        // io_context does, after this helper has returned and its parameters are gone.
        asio::co_spawn(io, [&, id, limit]() -> asio::awaitable<void> {
            got.push_back(co_await table.wait(limit, id));
        }, asio::detached);
    };
    // An unknown id ends the wait with an empty result; the manual clock never moves here, so the
    // 45 s limit plays no part.
    wait("t404", 45s);
    io.run_for(50ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0]);

    const std::string id = download("v1");
    // The context stopped when it ran out of work, and would run nothing more without a restart.
    io.restart();
    wait(id, 45s);
    // The first poll starts the wait before the clock moves, so its limit counts from here. 449
    // steps of 100 ms make 44.9 s, and the step after the loop reaches 45 s.
    for (int i = 0; i < 449 && got.size() < 2; ++i) {
        io.poll();
        clock->advance(100ms);
    }
    EXPECT_EQ(got.size(), 1u);  // still waiting at 44.9 s
    clock->advance(100ms);
    io.run_for(100ms);
    ASSERT_EQ(got.size(), 2u);
    // Reaching the deadline returns the transfer as it stands, not an empty result.
    EXPECT_EQ(got[1]->state, TState::InProgress);

    io.restart();
    wait(id, 45s);
    // Lets the coroutine reach its wait before the state changes. The clock stays still
    // afterwards, so only the change made by set can end this wait.
    io.poll();
    table.set(id, TState::Failed);
    io.run_for(100ms);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2]->state, TState::Failed);
}

}  // namespace
