// The host's start and stop on the headless platform: the status it answers, a second start,
// starts and stops racing, stores read at start (a damaged one kept aside), and no status
// published for a host whose stop has answered.
#include <thread>

#include "engine/native/host_callbacks.h"
#include "engine/native/host_commands.h"
#include "host_fixture.h"

namespace {

using apptest::read_file;
using apptest::write_file;

class HostStart : public apptest::HostFixture {};

constexpr const char* kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kViewerPk =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Gives a JSON array with one pair; for "K1" the id is "p-K1" and the key "K1". The key is
// inserted without escaping, so it must hold no quotes or backslashes.
std::string pairs_text(const std::string& key) {
    return R"([{"id":"p-)" + key + R"(","key":")" + key + R"(","viewer_pk":")" + kViewerPk +
           R"(","secret":")" + kSecret +
           R"(","name":"Ann","device":"laptop","since":"2026-01-01T00:00:00Z"}])";
}

TEST_F(HostStart, AnswersItsStatusAndASecondStartAnswersItAgain) {
    // This has to be written before the launch that reads it. Spaces and the line end are dropped
    // and the leading zero is kept, so "0 12 345" becomes "012345": the id is text, not a number.
    write_file(folder + "/id", "0 12 345\n");
    const auto first = launch();
    ASSERT_TRUE(first.ok()) << first.error();
    const nlohmann::json& s = first.value();
    EXPECT_EQ(s["online"], false);
    EXPECT_EQ(s["permanent_id"], "012345");
    EXPECT_EQ(s["incoming_mode"], "on-request");
    EXPECT_EQ(s["address_mode"], "rotating");
    ASSERT_TRUE(s.contains("host_key"));
    EXPECT_EQ(s["host_key"].get<std::string>().size(), 64u);
    EXPECT_FALSE(s.contains("assistance_id"));
    EXPECT_FALSE(s.contains("session"));
    // Indexing a const json object requires the key to exist, so these two members must be present
    // with a null value, while the two checked above must be absent altogether.
    EXPECT_TRUE(s["region"].is_null() && s["rtt_ms"].is_null());

    // A second start finds the running host: no sign-in is asked for, the same host answers.
    const auto again = engine::engine_host_start(binding);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value()["host_key"], s["host_key"]);

    engine::stop_host(engine);
    // With the host gone, the same call gets as far as the sign-in check. This fixture sets no
    // account client, so the answer is "signed_out".
    const auto stopped = engine::engine_host_start(binding);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "signed_out");
    EXPECT_TRUE(engine.retired_hosts.lock()->empty());
}

TEST_F(HostStart, AnUnattendedPasswordShowsInTheStatus) {
    const auto s = launch({}, "hunter22");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s.value()["incoming_mode"], "unattended");
}

// Both stores must be in place before the launch. The damaged block list neither stops the start
// nor affects the pairs; it reads as an empty list.
TEST_F(HostStart, StoresAreReadAndADamagedOneIsKeptAside) {
    write_file(folder + "/pairs.json", pairs_text("K1"));
    write_file(folder + "/blocked.json", "{not json");
    ASSERT_TRUE(launch().ok());
    {
        auto in = shared().inner.lock();
        ASSERT_EQ(in->pairs.entries().size(), 1u);
        EXPECT_EQ(in->pairs.entries()[0].key, "K1");
        EXPECT_TRUE(in->blocks.entries().empty());
    }
    bool kept = false;
    // Only the prefix of the kept file's name is known here, so the folder is searched for it. The
    // content must match byte for byte.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("blocked.json.damaged-")) {
            kept = true;
            EXPECT_EQ(read_file(e.path().string()), "{not json");
        }
    }
    EXPECT_TRUE(kept);
}

TEST_F(HostStart, NothingIsPublishedForAStoppedHost) {
    ASSERT_TRUE(launch().ok());
    // The reference is taken before the stop because `shared()` throws once the slot is empty.
    engine::HostShared& host = shared();
    engine::host_status(&host, 2, "нет связи с сервером адресов");
    // The count covers the launch and this callback together. It is still 1 at the end, so neither
    // callback after the stop published anything.
    EXPECT_EQ(events("engine-host").size(), 1u);
    engine::stop_host(engine);
    // The record outlives the stop. The stop cleared its running flag; were a callback to find
    // it still set, the cleared native context alone must keep it from publishing.
    EXPECT_FALSE(host.running.load());
    host.running.store(true);
    engine::host_status(&host, 1, "42");
    engine::host_agent(&host, "bot");
    EXPECT_EQ(events("engine-host").size(), 1u);
}

// How the threads interleave varies from run to run, so the test checks only what must hold for
// any order: no attempted launch fails, and nothing is left running or retired.
TEST_F(HostStart, StartsAndStopsFromTwoThreadsLeaveNoHostRunning) {
    std::atomic<int> failures{0};
    std::thread starter([&] {
        for (int i = 0; i < 15; ++i) {
            // The slot stays locked from the check through the launch. Without that, a host could
            // appear or be stopped between the two.
            auto slot = engine.host.lock();
            if (*slot) continue;
            auto made = engine::launch_host(binding, *slot, folder, {}, std::nullopt, nullptr);
            if (!made.ok()) ++failures;
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < 15; ++i) engine::stop_host(engine);
    });
    starter.join();
    stopper.join();
    // The starter may have launched a host after the stopper's last round, so one more stop is
    // needed before the slot is certain to be empty.
    engine::stop_host(engine);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(engine.host.lock()->has_value());
    EXPECT_TRUE(engine.retired_hosts.lock()->empty());
}

TEST_F(HostStart, WithHostNeedsARunningHost) {
    auto none = engine::with_host(engine);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "the host is not started");
    ASSERT_TRUE(launch().ok());
    auto found = engine::with_host(engine);
    ASSERT_TRUE(found.ok());
    engine::HostShared* held = found.value();
    engine::stop_host(engine);
    // The record is still reachable through the pointer taken before the stop, but its native
    // pointer is null. Code that holds such a pointer has to check this before using the native
    // host.
    EXPECT_EQ(*held->host.lock(), nullptr);
    EXPECT_EQ(engine::engine_end_session(engine),
              std::optional<std::string>("the host is not started"));
}

}  // namespace
