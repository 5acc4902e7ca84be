// Showing a file in the file manager: the ShowItems call reaches a stand-in on a private bus.
#include <gtest/gtest.h>

#include "app/shell/file_manager.h"
#include "support/file_manager_recorder.h"

namespace {

TEST(FileManager, ShowItemsCarriesTheFileUriEscapingItsBytes) {
    // Before the stand-in owns the name, nobody answers.
    const auto unanswered = shell::show_in_file_manager("/tmp/x");
    ASSERT_TRUE(unanswered.has_value());
    EXPECT_FALSE(unanswered->empty());

    test_support::FileManagerRecorder recorder;
    ASSERT_TRUE(recorder.ready()) << "no private session bus (run under dbus-run-session)";
    EXPECT_EQ(shell::show_in_file_manager("/home/ann/Downloads/report 1.pdf"), std::nullopt);
    EXPECT_EQ(shell::show_in_file_manager("/home/ann/Downloads/caf\xe9.txt"), std::nullopt);
    EXPECT_EQ(shell::show_in_file_manager("relative/path"), "not an absolute path");
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"file:///home/ann/Downloads/report%201.pdf"});
    EXPECT_EQ(calls[1], std::vector<std::string>{"file:///home/ann/Downloads/caf%E9.txt"});
}

}  // namespace
