// A saved file shown through the real ShowItems call to a stand-in file manager on a private bus.
#include <gtest/gtest.h>

#include "engine/native/reveal.h"
#include "fake_app.h"
#include "support/file_manager_recorder.h"

namespace {

TEST(RevealSavedLive, AnAcceptedPathReachesTheFileManager) {
    test_support::FileManagerRecorder recorder;
    ASSERT_TRUE(recorder.ready()) << "no private session bus (run under dbus-run-session)";
    apptest::FakeApp app(apptest::folders_under("/home/ann"));
    app.real_file_manager = true;
    EXPECT_EQ(engine::engine_reveal_saved(app, "/home/ann/Downloads/Q3 report.pdf"), std::nullopt);
    EXPECT_EQ(engine::engine_reveal_saved(app, "/home/ann/Downloads/../x"), "not a saved file");
    EXPECT_EQ(engine::engine_reveal_log(app), std::nullopt);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"file:///home/ann/Downloads/Q3%20report.pdf"});
    EXPECT_EQ(calls[1], std::vector<std::string>{"file:///home/ann/state/engine.log"});
}

}  // namespace
