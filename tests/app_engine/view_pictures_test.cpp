// The picture and close commands of an open view on viewer contexts: the snapshot's copy on the
// main thread against the very view looked up, its size limit and its 2 s bound on virtual time;
// this computer's own picture; and the close that tells the agent manager first.
#include <thread>

#include "base/base64.h"
#include "engine/native/host_commands.h"
#include "engine/native/view_close.h"
#include "engine/native/view_shared.h"
#include "engine/native/view_snapshot.h"
#include "open_view_fixture.h"
#include "support/manual_timer.h"

namespace {

using Snapshot = engine::Result<std::optional<std::string>>;

class ViewPictures : public apptest::OpenViews {
  protected:
    void SetUp() override {
        OpenViews::SetUp();
        services->timer = &timer;
    }

    // Starts the snapshot on its own thread and returns once it waits for the main thread.
    void start_snapshot(const std::string& id) {
        const uint64_t before = timer.waits();
        snapshotting = std::thread([this, id] { answered.emplace(engine::engine_snapshot(binding, id)); });
        ASSERT_TRUE(timer.await_waits(before + 1));
    }
    Snapshot finish() {
        snapshotting.join();
        return std::move(*answered);
    }
    // The main thread runs what was posted, then the snapshot's answer.
    Snapshot main_thread_answers() {
        for (auto& step : app.take_posted()) step();
        return finish();
    }

    // A JPEG-looking wallpaper blob of n bytes handed to the viewer as the host sends it.
    void wallpaper_of(size_t n) {
        std::vector<uint8_t> blob(n, 0x42);
        blob[0] = 0xff;
        blob[1] = 0xd8;
        blob[2] = 0xff;
        viewer_cfg.on_blob(viewer_cfg.user, 2, blob.data(), blob.size());
    }

    base::ManualClock clock;
    test_support::ManualTimer timer{clock};
    std::thread snapshotting;
    std::optional<Snapshot> answered;
};

TEST_F(ViewPictures, AnUnknownIdIsNoSuchSessionAndNothingIsPosted) {
    EXPECT_EQ(engine::engine_snapshot(binding, "gone").error(), "no such session");
    EXPECT_TRUE(app.posted.empty());
}

TEST_F(ViewPictures, NoWallpaperYetAnswersNullAndAsksTheHost) {
    live_view("v1");
    const int asked = host_controls("wallpaper?", "1");
    start_snapshot("v1");
    const Snapshot s = main_thread_answers();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value(), std::nullopt);
    run(2'000);
    EXPECT_EQ(host_controls("wallpaper?", "1"), asked + 1);
}

TEST_F(ViewPictures, AWallpaperOfTheBufferSizeComesWholeAndOneByteMoreNotAtAll) {
    live_view("v1");
    wallpaper_of(engine::kSnapshotBytes);
    start_snapshot("v1");
    const Snapshot whole = main_thread_answers();
    ASSERT_TRUE(whole.ok() && whole.value());
    const std::string& url = *whole.value();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    const auto bytes = base::from_base64(url.substr(prefix.size()));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), engine::kSnapshotBytes);
    EXPECT_EQ((*bytes)[2], 0xff);
    EXPECT_EQ(bytes->back(), 0x42);

    wallpaper_of(engine::kSnapshotBytes + 1);
    start_snapshot("v1");
    const Snapshot over = main_thread_answers();
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over.value(), std::nullopt);
}

TEST_F(ViewPictures, AViewClosedOrReplacedBetweenTheLookUpsGivesNull) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "closed");
        live_view("v1");
        wallpaper_of(1000);
        start_snapshot("v1");
        close("v1");
        if (replaced) live_view("v1");
        const Snapshot s = main_thread_answers();
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s.value(), std::nullopt);
        close("v1");
    }
}

TEST_F(ViewPictures, AMainThreadBusyForTwoSecondsGivesNull) {
    live_view("v1");
    wallpaper_of(1000);
    start_snapshot("v1");
    const uint64_t waited = timer.waits();
    timer.advance_us(engine::kSnapshotWaitUs - 1);
    EXPECT_TRUE(timer.await_waits(waited + 1));  // still waiting just short of the bound
    timer.advance_us(1);
    const Snapshot s = finish();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value(), std::nullopt);
    // The late job still runs harmlessly.
    EXPECT_EQ(run_posted(), 1u);
}

TEST(OwnWallpaper, OnlyAJpegStartWithinSixtyThousandBytesIsKept) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t reported;
        bool kept;
    };
    const Case cases[] = {
        {"two bytes", {0xff, 0xd8}, 2, false},
        {"over the buffer", {0xff, 0xd8, 0xff}, engine::kWallpaperBytes + 1, false},
        {"not a JPEG start", {0xff, 0xd8, 0x00}, 3, false},
        {"three bytes of a JPEG start", {0xff, 0xd8, 0xff}, 3, true},
        {"the whole buffer", {0xff, 0xd8, 0xff, 0xe0}, engine::kWallpaperBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = engine::own_wallpaper([&](uint8_t* buffer, size_t capacity) {
            std::copy(c.bytes.begin(), c.bytes.end(), buffer);
            EXPECT_EQ(capacity, engine::kWallpaperBytes);
            return c.reported;
        });
        EXPECT_EQ(!picture.empty(), c.kept);
        if (c.kept) {
            EXPECT_EQ(picture.size(), c.reported);
            EXPECT_EQ(engine::jpeg_data_url(picture).rfind("data:image/jpeg;base64,/9j/", 0), 0u);
        }
    }
}

// Records each notice with whether the view's close had been posted to the main thread yet.
class AgentSeam final : public engine::AgentEvents {
  public:
    explicit AgentSeam(apptest::FakeApp& app) : app_(app) {}
    void callback_event(std::string_view, std::string_view, std::string_view) override {}
    void session_ended(std::string_view view_id) override {
        heard.emplace_back(std::string(view_id), app_.posted.size());
    }
    std::vector<std::pair<std::string, size_t>> heard;

  private:
    apptest::FakeApp& app_;
};

TEST_F(ViewPictures, CloseTellsTheAgentsFirstAndAHungCloseIsPendingAfterTenSeconds) {
    auto seam = std::make_shared<AgentSeam>(app);
    services->mcp = std::make_shared<engine::McpState>();
    *services->mcp->agents.lock() = seam;
    zv* v = make_viewer();
    open("v1", v);

    // An unknown id is closed at once, and nobody is told.
    EXPECT_EQ(engine::assistance::close_view_id(binding, "gone", nullptr), std::nullopt);
    EXPECT_TRUE(seam->heard.empty());

    std::optional<std::optional<std::string>> closed;
    const uint64_t before = timer.waits();
    std::thread closing([&] { closed.emplace(engine::assistance::close_view_id(binding, "v1", nullptr)); });
    ASSERT_TRUE(timer.await_waits(before + 1));
    ASSERT_EQ(seam->heard.size(), 1u);
    EXPECT_EQ(seam->heard[0], (std::pair<std::string, size_t>{"v1", 0}));
    timer.advance_us(engine::assistance::kCloseWaitUs);
    closing.join();
    EXPECT_EQ(*closed, std::optional<std::string>("native-view-close-pending"));
    // The main thread frees it later.
    EXPECT_EQ(run_posted(), 1u);
    freed_elsewhere(v);
    EXPECT_TRUE(engine.closing_views.lock()->empty());
    EXPECT_EQ(engine::view_handle(engine, "v1").error(), "no such session");
}

}  // namespace

namespace {

// The record takes the start's password over; whether one was given is read before that.
TEST_F(ViewPictures, TheRecordKnowsAPasswordWasGivenAfterTakingItOver) {
    struct Case {
        std::optional<std::string> password;
        bool given;
    };
    for (const Case& c : {Case{"loop pass", true}, Case{"", false}, Case{std::nullopt, false}}) {
        engine::ViewStart start;
        if (c.password) start.password.emplace(*c.password);
        const auto shared = open("v1", nullptr, std::move(start));
        EXPECT_EQ(shared->password_given, c.given) << c.password.value_or("(none)");
        EXPECT_EQ(shared->password.lock()->has_value(), c.password.has_value());
        close("v1");
    }
}

}  // namespace
