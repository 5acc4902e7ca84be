// Showing saved files and the log: which paths are refused before the file manager is asked.
#include <gtest/gtest.h>

#include "engine/native/reveal.h"
#include "fake_app.h"

namespace {

// Each path is judged on its own text: the prefix must end at a folder boundary, so Downloads2
// fails, and any .. component is refused even when the path would lead back inside Downloads.
TEST(RevealSaved, OnlyPathsInsideDownloadsWithoutDotDot) {
    apptest::FakeApp app(apptest::folders_under("/home/ann"));
    struct Case {
        const char* name;
        std::string path;
        bool shown;
    };
    const Case cases[] = {
        {"a saved file", "/home/ann/Downloads/report.pdf", true},
        {"in a subfolder, doubled slashes", "/home/ann//Downloads/./sub/a.txt", true},
        {"outside, in the Desktop folder", "/home/ann/Desktop/a.txt", false},
        {"a sibling folder", "/home/ann/Downloads2/a.txt", false},
        {"a prefix of a name", "/home/ann/Download", false},
        {"a .. component", "/home/ann/Downloads/../.ssh/id_ed25519", false},
        {"a .. that comes back", "/home/ann/Downloads/sub/../a.txt", false},
        {"relative", "home/ann/Downloads/a.txt", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One app serves all the cases, so a path shown by an earlier case would make a later
        // refusal look wrong.
        app.shown.clear();
        const auto answer = engine::engine_reveal_saved(app, c.path);
        if (c.shown) {
            EXPECT_EQ(answer, std::nullopt);
            // The path is handed on as it was given: the second case keeps its double slash and
            // its /./ part.
            EXPECT_EQ(app.shown, std::vector<std::string>{c.path});
        } else {
            EXPECT_EQ(answer, "not a saved file");
            EXPECT_TRUE(app.shown.empty());
        }
    }
}

// The two folders fail with different texts, which proves that each call answers with its own
// folder's error and not a shared one.
TEST(RevealSaved, AnUnresolvedFolderAnswersItsError) {
    auto folders = apptest::folders_under("/home/ann");
    folders.downloads = shell::Folder::failed("the home folder is unknown");
    folders.log = shell::Folder::failed("no log folder");
    apptest::FakeApp app(folders);
    EXPECT_EQ(engine::engine_reveal_saved(app, "/home/ann/Downloads/a"),
              "the home folder is unknown");
    EXPECT_EQ(engine::engine_reveal_log(app), "no log folder");
    EXPECT_TRUE(app.shown.empty());

    // The log's path comes from the resolved folders and not from the caller, so no Downloads
    // check applies to it.
    apptest::FakeApp good(apptest::folders_under("/r"));
    EXPECT_EQ(engine::engine_reveal_log(good), std::nullopt);
    EXPECT_EQ(good.shown, std::vector<std::string>{"/r/state/engine.log"});
}

}  // namespace
