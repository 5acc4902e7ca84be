// A finished download's folder is marked on the blocking pool: during the walk of a big folder
// the other sessions' events still apply and nothing overflows the event queue, while the
// download's own later events are held off.
#include <sys/xattr.h>

#include <atomic>
#include <fstream>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "agents_fixture.h"

namespace {

using namespace agents_test;

class Marking : public AgentsFixture {
  protected:
    boost::asio::thread_pool pool{1};
    // The walk starts only once the test opens the gate.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    void SetUp() override {
        blocking = [this](std::function<void()> job) {
            boost::asio::post(pool, [job = std::move(job), opened = opened] {
                opened.wait();
                job();
            });
        };
        start();
    }
    void TearDown() override {
        try {
            gate.set_value();
        } catch (const std::future_error&) {
        }
        pool.join();
    }
};

TEST_F(Marking, AWalkOfTwentyThousandFilesStallsNoOtherSession) {
    const std::filesystem::path folder = tmp.path() + "/Downloads/Halvane/Box/big";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 20'000; ++i) std::ofstream(folder / ("f" + std::to_string(i)));
    if (::lsetxattr(folder.c_str(), "user.halvane.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";

    add("dl");
    auto other = add("other");
    const std::string id = agents->transfers->add("dl", false, 3, std::nullopt,
                                                  mcp::files::TState::InProgress, folder, 1);
    ASSERT_TRUE(agents->transfers->bind_save(id, 5));
    agents->callback_event("dl", "transfer", R"({"save":5,"got":1,"total":1,"state":"done"})");
    // While the walk runs, more events than the queue holds go by for the other session.
    for (int i = 0; i < 3 * static_cast<int>(Agents::kEventCapacity); ++i) {
        agents->callback_event("other", "size", std::to_string(i + 1) + "x1");
        if (i % 64 == 63) agents->wait_events();
    }
    agents->wait_events();
    EXPECT_TRUE(agents->overflowed.lock()->empty());
    EXPECT_TRUE(has("other"));
    EXPECT_EQ(other->live.size.get()->first, 3 * Agents::kEventCapacity);
    EXPECT_TRUE(agents->transfers->get(id)->marking);  // the walk has not even begun
    // Its later events wait for the walk.
    event("dl", "transfer", R"({"save":5,"state":"failed","error":1})");
    EXPECT_EQ(agents->transfers->get(id)->state, mcp::files::TState::InProgress);
    gate.set_value();
    pool.join();
    const auto t = *agents->transfers->get(id);
    EXPECT_EQ(t.state, mcp::files::TState::Done);
    EXPECT_TRUE(t.marked);
    char value[64] = {};
    EXPECT_GT(::lgetxattr((folder / "f19999").c_str(), "user.halvane.quarantine", value, sizeof value), 0);
}

}  // namespace
