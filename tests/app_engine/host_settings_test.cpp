// The host settings file: defaults, damaged and unreadable files, the address mode, and the save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/host_settings.h"
#include "engine/native/state.h"
#include "fake_app.h"
#include "support/temp_dir.h"

namespace {

using engine::host_settings::Found;
using engine::host_settings::Settings;

// Opening the stream truncates the file, so each call replaces the earlier contents. The file test
// below depends on this when it goes from a valid text to a damaged one at the same path.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Only `accept_requests` is required, and any other member that is absent takes its default.
// Damage anywhere discards the whole text: `{"accept_requests":true,"known_viewers":[1]}` holds a
// readable `true`, yet the result has `accept_requests` false, because a damaged file must not
// leave the host open to requests. `allow_agents` stays true in the same result.
TEST(HostSettings, TextReadsWithDefaultsAndDamage) {
    // `accept`, `agents`, `mode` and `known` are the settings expected after reading, including
    // the fallback values when the text is damaged.
    struct Case {
        const char* name;
        std::string text;
        Found found;
        bool accept, agents;
        std::optional<std::string> mode;
        std::vector<std::string> known;
    };
    // The rows mark the line between tolerated and damaged. An unknown member such as `other` is
    // ignored, and a null `address_mode` counts as absent, but a number there damages the file. A
    // member given twice is damage even when both values agree.
    const Case cases[] = {
        {"only accept_requests false",
         "{\"accept_requests\":false}",
         Found::read,
         false,
         true,
         std::nullopt,
         {}},
        {"every member",
         "{\"allow_agents\":false,\"address_mode\":\"fixed\",\"known_viewers\":[\"a\",\"b\"],"
         "\"accept_requests\":true,\"other\":1}",
         Found::read,
         true,
         false,
         "fixed",
         {"a", "b"}},
        {"address_mode null reads absent",
         "{\"accept_requests\":true,\"address_mode\":null}",
         Found::read,
         true,
         true,
         std::nullopt,
         {}},
        {"address_mode of another text is kept",
         "{\"accept_requests\":true,\"address_mode\":\"weekly\"}",
         Found::read,
         true,
         true,
         "weekly",
         {}},
        {"empty object", "{}", Found::damaged, false, true, std::nullopt, {}},
        {"not JSON", "{\"accept_requests\":", Found::damaged, false, true, std::nullopt, {}},
        {"an array", "[]", Found::damaged, false, true, std::nullopt, {}},
        {"member given twice",
         "{\"accept_requests\":true,\"accept_requests\":true}",
         Found::damaged,
         false,
         true,
         std::nullopt,
         {}},
        {"accept_requests of the wrong type",
         "{\"accept_requests\":1}",
         Found::damaged,
         false,
         true,
         std::nullopt,
         {}},
        {"known_viewers holding a number",
         "{\"accept_requests\":true,\"known_viewers\":[1]}",
         Found::damaged,
         false,
         true,
         std::nullopt,
         {}},
        {"address_mode a number",
         "{\"accept_requests\":true,\"address_mode\":2}",
         Found::damaged,
         false,
         true,
         std::nullopt,
         {}},
        {"allow_agents a text",
         "{\"accept_requests\":true,\"allow_agents\":\"no\"}",
         Found::damaged,
         false,
         true,
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        // The expectations below do not stop the loop, so the row's name is what ties a failure to
        // its case.
        SCOPED_TRACE(c.name);
        const auto r = engine::host_settings::from_text(c.text);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.settings.accept_requests, c.accept);
        EXPECT_EQ(r.settings.allow_agents, c.agents);
        EXPECT_EQ(r.settings.address_mode, c.mode);
        EXPECT_EQ(r.settings.known_viewers, c.known);
        // A damaged result carries the input unchanged along with a reason, so a caller still has
        // the original text after the settings have fallen back.
        if (c.found == Found::damaged) {
            EXPECT_EQ(r.text, c.text);
            EXPECT_FALSE(r.error.empty());
        }
    }
}

// The output is compared as exact text, so member order and the lack of spaces are part of what is
// checked. An absent `address_mode` is left out altogether rather than written as null.
TEST(HostSettings, TextIsWrittenCompactAndAddressModesRotate) {
    Settings s;
    // Default settings accept requests, unlike the settings returned for a damaged text, which
    // refuse them.
    EXPECT_EQ(engine::host_settings::to_text(s),
              "{\"accept_requests\":true,\"known_viewers\":[],\"allow_agents\":true}");
    s.accept_requests = false;
    s.known_viewers = {"1a2b-3c4d-5e6f"};
    s.address_mode = "fixed";
    s.allow_agents = false;
    EXPECT_EQ(engine::host_settings::to_text(s),
              "{\"accept_requests\":false,\"known_viewers\":[\"1a2b-3c4d-5e6f\"],\"address_mode\":"
              "\"fixed\","
              "\"allow_agents\":false}");

    struct Case {
        std::optional<std::string> mode;
        const char* app;
        bool rotates;
    };
    // An explicit "fixed" or "rotating" decides by itself: "rotating" rotates even for `x.agent`.
    // With no mode, or an unknown one such as "weekly", the application id decides:
    // `app.halvane.desktop` rotates and `app.halvane.agent` does not.
    const Case cases[] = {
        {"fixed", "app.halvane.desktop", false},     {"rotating", "x.agent", true},
        {std::nullopt, "app.halvane.desktop", true}, {"weekly", "app.halvane.desktop", true},
        {std::nullopt, "app.halvane.agent", false},  {"weekly", "app.halvane.agent", false}};
    for (const auto& c : cases) {
        Settings m;
        m.address_mode = c.mode;
        EXPECT_EQ(engine::host_settings::rotating(m, c.app), c.rotates)
            << c.mode.value_or("absent") << " " << c.app;
    }
}

// The steps share one path and build on each other: no file, a valid file, a damaged file, then a
// folder in its place. Reordering them changes what each read finds.
TEST(HostSettings, FileMissingUnreadableOrDamaged) {
    test_support::TempDir dir("halvane-settings");
    const std::string path = dir.sub("settings.json");
    // `read_file` is given the folder and finds `settings.json` in it; `path` serves only to
    // prepare that file.
    auto missing = engine::host_settings::read_file(dir.path());
    EXPECT_EQ(missing.found, Found::missing);
    // A missing file means nothing was ever saved, so the defaults apply and requests are
    // accepted. A file that exists but is damaged or unreadable gives false instead.
    EXPECT_TRUE(missing.settings.accept_requests);

    write(path, "{\"accept_requests\":true,\"known_viewers\":[\"v\"]}");
    auto ok = engine::host_settings::read_file(dir.path());
    EXPECT_EQ(ok.found, Found::read);
    EXPECT_EQ(ok.settings.known_viewers, std::vector<std::string>{"v"});

    write(path, "{}");
    auto damaged = engine::host_settings::read_file(dir.path());
    EXPECT_EQ(damaged.found, Found::damaged);
    EXPECT_FALSE(damaged.settings.accept_requests);
    EXPECT_EQ(damaged.text, "{}");

    // The file has to go first, since `mkdir` fails on a name that already exists. Both calls are
    // asserted because the read after them would otherwise test the wrong state.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a folder where the file should be cannot be read
    auto unreadable = engine::host_settings::read_file(dir.path());
    EXPECT_EQ(unreadable.found, Found::unreadable);
    EXPECT_FALSE(unreadable.settings.accept_requests);
    EXPECT_FALSE(unreadable.error.empty());
}

// Builds a `HostShared` directly, without launching a host, so that `save_settings` can be tested
// alone. `shared_` is declared last and is therefore destroyed first, while the application, the
// folder and `native_` that it was given still exist.
class SaveSettings : public ::testing::Test {
  protected:
    // A null `served` makes an ordinary host. Calling this again destroys the previous record, so
    // a reference from an earlier call must not be kept.
    engine::HostShared& make(std::shared_ptr<engine::assistance::Session> served = nullptr) {
        shared_ =
            std::make_unique<engine::HostShared>(app_, std::string(32, '0'), served, dir_.path());
        *shared_->host.lock() = reinterpret_cast<zh*>(&native_);
        return *shared_;
    }
    std::string path() const { return dir_.sub("settings.json"); }
    test_support::TempDir dir_{"halvane-save"};
    apptest::FakeApp app_;
    // Only the address is used, as a non-null native host pointer and, in the last test, as a
    // session pointer. It points to an int, so no code reached from these tests may dereference it
    // as either type.
    int native_ = 0;
    std::unique_ptr<engine::HostShared> shared_;
};

TEST_F(SaveSettings, WritesTheHostsStateAndTheExplicitModeOnly) {
    auto& shared = make();
    {
        // The block ends the hold on `inner` before `save_settings` runs, which needs the same
        // state.
        auto in = shared.inner.lock();
        in->accept_requests = true;
        in->known_viewers = {"v1"};
        in->rotating = true;
        // `rotating` is true here, but the mode was not set explicitly, so the saved text has no
        // `address_mode`. Writing it would turn a default into a choice.
        in->address_mode_set = false;
    }
    shared.save_settings();
    EXPECT_EQ(test_support::read_file(path()),
              "{\"accept_requests\":true,\"known_viewers\":[\"v1\"],\"allow_agents\":true}");
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A mode read as "weekly" counts as set and rotates: the next save writes "rotating".
    const auto read =
        engine::host_settings::from_text("{\"accept_requests\":true,\"address_mode\":\"weekly\"}");
    {
        auto in = shared.inner.lock();
        // The original word is not carried over: only "set" and "rotates" reach the host's state,
        // which is why "weekly" comes back as "rotating".
        in->address_mode_set = read.settings.address_mode.has_value();
        in->rotating = engine::host_settings::rotating(read.settings, "app.halvane.desktop");
    }
    shared.save_settings();
    EXPECT_EQ(engine::host_settings::read_file(dir_.path()).settings.address_mode, "rotating");

    *shared.host.lock() = nullptr;  // stopped: nothing more is written
    // The file still holds true from the previous save. Reading true after this change shows that
    // the save with a null native pointer left it alone.
    shared.inner.lock()->accept_requests = false;
    shared.save_settings();
    EXPECT_TRUE(engine::host_settings::read_file(dir_.path()).settings.accept_requests);
}

TEST_F(SaveSettings, AnAssistanceHostNeverWrites) {
    // Any non-null session marks the host as serving remote assistance.
    auto served = std::shared_ptr<engine::assistance::Session>(
        reinterpret_cast<engine::assistance::Session*>(&native_),
        [](engine::assistance::Session*) {});
    // `make` also sets a non-null native pointer, so the host does not count as stopped and only
    // the served session can explain the absent file. The session's deleter does nothing because
    // the pointer refers to a member of the fixture, which must not be deleted.
    make(served).save_settings();
    struct stat st {};
    EXPECT_NE(::stat(path().c_str(), &st), 0);
}

}  // namespace
