// The host's status and agent callbacks on a running host: what each status code changes in the
// published status, and the small host commands and tables.
#include "engine/native/host_callbacks.h"
#include "engine/native/host_commands.h"
#include "engine/native/host_system.h"
#include "host_fixture.h"

namespace {

// Each test gets its own launched host and calls the callbacks directly with the shared state, as
// the native side would.
class HostCallbacks : public apptest::HostFixture {
  protected:
    void SetUp() override { ASSERT_TRUE(launch().ok()); }
    // The latest published status, or a null value if none was published. Since contains() is
    // false on null, a check for a missing key also passes when nothing went out.
    nlohmann::json last_status() {
        const auto all = events("engine-host");
        return all.empty() ? nlohmann::json() : all.back();
    }
};

// Code 12 carries the alias and, after it, the rotation time in milliseconds. All rows run on one
// host, so each report must also replace what the row before it left behind.
TEST_F(HostCallbacks, AliasReports) {
    struct Case {
        const char* text;
        const char* address;
        const char* mode;
        nlohmann::json rotates_at;
    };
    // 1500 ms is published as second 2, not cut to 1, while 1000 stays at 1. A time that is zero,
    // missing, negative, not a number or too big for 64 bits makes the alias fixed. Other
    // characters are dropped from the alias, so "12-34" becomes "1234"; the wide space U+3000
    // separates like a plain one, and a leading plus is accepted.
    const Case cases[] = {
        {"123456789 1500", "123456789", "rotating", "1970-01-01T00:00:02Z"},
        {"123456789 1000", "123456789", "rotating", "1970-01-01T00:00:01Z"},
        {"123456789 0", "123456789", "fixed", nullptr},
        {"123456789 abc", "123456789", "fixed", nullptr},
        {"123456789", "123456789", "fixed", nullptr},
        {"123456789 -5", "123456789", "fixed", nullptr},
        {"123456789 99999999999999999999", "123456789", "fixed", nullptr},
        {"12-34", "1234", "fixed", nullptr},
        {"  123456789\u3000+2000 ", "123456789", "rotating", "1970-01-01T00:00:02Z"},
        // No alias: the mode follows the host's own flag (rotating by default).
        {"000000000 0", "", "rotating", nullptr},
        {"", "", "rotating", nullptr},
    };
    for (const auto& c : cases) {
        engine::host_status(&shared(), 12, c.text);
        const auto s = last_status();
        EXPECT_EQ(s["address"], c.address) << c.text;
        EXPECT_EQ(s["address_mode"], c.mode) << c.text;
        EXPECT_EQ(s["address_rotates_at"], c.rotates_at) << c.text;
    }
    // A rotation time without an alias stays known while the host's flag says rotating.
    engine::host_status(&shared(), 12, "000000000 3000");
    EXPECT_EQ(last_status()["address_rotates_at"], "1970-01-01T00:00:03Z");
}

// Code 1 brings the host online and takes the digits of its text as the permanent id; code 2 takes
// it offline.
TEST_F(HostCallbacks, RegistrationAndItsLoss) {
    engine::host_status(&shared(), 1, "id 42");
    EXPECT_EQ(last_status()["online"], true);
    EXPECT_EQ(last_status()["permanent_id"], "42");
    // A text without digits must not wipe the id already known.
    engine::host_status(&shared(), 1, "no digits");
    EXPECT_EQ(last_status()["permanent_id"], "42");
    engine::host_status(&shared(), 2, "нет связи с сервером адресов");
    EXPECT_EQ(last_status()["online"], false);
    // Counted first, because codes 3 to 10 and the unknown 99 must publish nothing; 99 also comes
    // with a null text.
    const size_t published = events("engine-host").size();
    for (uint32_t code = 3; code <= 10; ++code) engine::host_status(&shared(), code, "x");
    engine::host_status(&shared(), 99, nullptr);
    EXPECT_EQ(events("engine-host").size(), published);
}

TEST_F(HostCallbacks, ARequestThatWentAway) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The reason is picked by the message text, so these strings have to match what the host
    // compares with, byte for byte.
    for (const Case c :
         {Case{"время ожидания истекло", "timeout"}, Case{"запрос отозван", "cancelled"}}) {
        // Each guard is a temporary that ends with its statement, so the lock is free again when
        // host_status runs.
        shared().inner.lock()->head_req = "r-1";
        shared().inner.lock()->viewer.ticket = {1, 2, 3};
        engine::host_status(&shared(), 11, c.text);
        const auto gone = events("engine-incoming");
        ASSERT_FALSE(gone.empty());
        EXPECT_EQ(gone.back(),
                  (nlohmann::json{{"type", "gone"}, {"req", "r-1"}, {"reason", c.reason}}));
        // The request and the viewer's ticket go together; a ticket left behind would outlive the
        // request it came with.
        EXPECT_FALSE(shared().inner.lock()->head_req.has_value());
        EXPECT_TRUE(shared().inner.lock()->viewer.ticket.empty());
    }
    // Without a head request only the status goes out.
    const size_t gone = events("engine-incoming").size();
    const size_t published = events("engine-host").size();
    // The loop's last round has already cleared the head request, so this call finds none.
    engine::host_status(&shared(), 11, "время ожидания истекло");
    EXPECT_EQ(events("engine-incoming").size(), gone);
    EXPECT_EQ(events("engine-host").size(), published + 1);
}

TEST_F(HostCallbacks, TheAgentNameGoesIntoARunningSession) {
    engine::host_agent(&shared(), "claude");
    // An agent name alone must not create a session.
    EXPECT_FALSE(last_status().contains("session"));
    shared().inner.lock()->session = nlohmann::json{{"viewer_name", nullptr}};
    engine::host_agent(&shared(), "claude");
    EXPECT_EQ(last_status()["session"]["agent_name"], "claude");
    // A null name clears the entry to an empty string; the key itself stays.
    engine::host_agent(&shared(), nullptr);
    EXPECT_EQ(last_status()["session"]["agent_name"], "");
}

// Files and clipboard bring each other in. The missing one is added at the end, repeats are
// dropped and the first order is kept: files, view, files becomes files, view, clipboard.
TEST(HostTables, Permissions) {
    using V = std::vector<std::string>;
    const std::pair<V, V> cases[] = {
        {{"view", "files"}, {"view", "files", "clipboard"}},
        {{"clipboard"}, {"clipboard", "files"}},
        {{"view", "input"}, {"view", "input"}},
        {{"files", "view", "files"}, {"files", "view", "files", "clipboard"}},
        {{}, {}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(engine::host_permissions(in), out);
    EXPECT_EQ(engine::default_host_permissions(), (V{"view", "input", "clipboard", "files"}));
}

TEST(HostTables, Rendezvous) {
    struct Case {
        const char* value;
        const char* host;
        uint16_t port;
    };
    // The split is at the last colon, so "a:b:443" gives host "a:b". When the port is missing,
    // malformed or above 65535, as 70000 is, the whole text stays the host and the port is 0.
    const Case cases[] = {
        {"rv.example:21700", "rv.example", 21700},
        {"rv.example:+80", "rv.example:+80", 0},  // the splitter reads digits only
        {"rv.example:70000", "rv.example:70000", 0},
        {"rv.example:", "rv.example:", 0},
        {"a:b:443", "a:b", 443},
        {"rv.example", "rv.example", 0},
    };
    for (const auto& c : cases) {
        const auto hp = engine::rendezvous_from(c.value);
        EXPECT_EQ(hp.host, c.host) << c.value;
        EXPECT_EQ(hp.port, c.port) << c.value;
    }
    // Null and empty both fall back to the same built-in host, with port 0.
    EXPECT_FALSE(engine::rendezvous_from(nullptr).host.empty());
    EXPECT_EQ(engine::rendezvous_from("").host, engine::rendezvous_from(nullptr).host);
    EXPECT_EQ(engine::rendezvous_from(nullptr).port, 0);
}

TEST(HostTables, ComputerName) {
    // The ".local" ending is removed as often as it repeats, in lower case only, and may leave
    // nothing. The lone byte e9 is not valid UTF-8 and becomes the replacement character, ef bf
    // bd.
    const std::pair<std::string, std::string> cases[] = {
        {"studio.local", "studio"},       {"studio.local.local", "studio"},
        {"studio.LOCAL", "studio.LOCAL"}, {".local", ""},
        {"caf\xe9", "caf\xef\xbf\xbd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(engine::computer_name_of(in), out) << in;
    EXPECT_FALSE(engine::computer_name().ends_with(".local"));
}

TEST(HostTables, WallpaperBounds) {
    // Copies no more than fits but returns the full size, so a picture that is too long shows by
    // its size and not by an overrun.
    const auto with = [](std::vector<uint8_t> picture) {
        return engine::own_wallpaper([picture](uint8_t* out, size_t capacity) {
            std::copy_n(picture.begin(), std::min(picture.size(), capacity), out);
            return picture.size();
        });
    };
    // 60,000 bytes is the largest picture accepted; the one byte added below turns it into an
    // empty result.
    std::vector<uint8_t> jpeg(60'000, 0x11);
    jpeg[0] = 0xff, jpeg[1] = 0xd8, jpeg[2] = 0xff;
    EXPECT_EQ(with(jpeg), jpeg);
    auto longer = jpeg;
    longer.push_back(0);
    EXPECT_TRUE(with(longer).empty());
    // Two bytes are too few to hold the three-byte JPEG start, and another start is refused; the
    // three bytes alone are enough.
    EXPECT_TRUE(with({0xff, 0xd8}).empty());
    EXPECT_TRUE(with({0x89, 0x50, 0x4e, 0x47, 0, 0}).empty());
    EXPECT_EQ(with({0xff, 0xd8, 0xff}), (std::vector<uint8_t>{0xff, 0xd8, 0xff}));
}

TEST(HostTables, PairAddress) {
    const auto bad = engine::engine_pair_address("12ab");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad secret");
    // 64 hex digits are accepted, upper case included. Only the form of the answer is checked:
    // nine characters, and a rotation on a full minute.
    const auto a = engine::engine_pair_address(std::string(64, 'A'));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value()["address"].get<std::string>().size(), 9u);
    EXPECT_TRUE(a.value()["rotates_at"].get<std::string>().ends_with(":00Z"));
}

TEST(HostTables, UnknownPermissionKind) {
    apptest::FakeApp app;
    EXPECT_EQ(engine::engine_ask_permission(app, "camera"),
              std::optional<std::string>("unknown permission"));
    EXPECT_EQ(engine::engine_ask_permission(app, "accessibility"), std::nullopt);
    // One post for the two calls: the unknown kind returned before anything was posted.
    EXPECT_EQ(app.posted.size(), 1u);
}

}  // namespace
