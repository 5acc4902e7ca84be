// The GTK clipboard under a private X server: other programs' copies (xclip, a raw X owner) are
// counted and read, concealed ones are marked, a read overtaken by a copy is dropped, and what the
// bridge writes is what other programs paste, pictures pulled only then.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gtk_display.h"
#include "platform/linux_clipboard.h"
#include "platform/uri_list.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x_selection_owner.h"

namespace {

using cliptest::gtk_display;
using cliptest::run_gtk_until;

// Notices of a copy and the answers to a read arrive only while the GTK main context runs, and the
// test's own thread runs it. So the helpers and tests wait through run_gtk_until; a sleep or a
// blocking wait would leave the clipboard standing still.
class GtkClip : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so no test meets the null
        // board_ this leaves behind.
        if (gtk_display().empty()) GTEST_SKIP() << "no X server for GTK";
        // Each test its own selection, so that what one leaves does not meet the next.
        selection_ = "HALVANE_TEST_" + std::to_string(++serial_);
        board_ = platform::make_gtk_clipboard(selection_);
        ASSERT_NE(board_, nullptr);
    }

    // Runs `xclip args...` on the clipboard while the main loop serves; its output. (xclip knows
    // only the clipboard and the primary and secondary selections.)
    std::string xclip(std::vector<std::string> args, const std::string& input = "") {
        // The data goes through files and not pipes, so this thread has nothing to drain or feed
        // while it serves the selection.
        const std::string in = dir_.sub("in"), out = dir_.sub("out");
        std::ofstream(in, std::ios::binary) << input;
        std::vector<std::string> argv = {"sh", "-c", "exec xclip -selection clipboard"};
        // The shell splits argv[2], so each argument goes in single quotes and must not hold one
        // itself. {"-o", "-t", "image/png"} becomes exec xclip -selection clipboard '-o' '-t'
        // 'image/png', followed by the redirection.
        for (const auto& a : args) argv[2] += " '" + a + "'";
        // Empty input means xclip is asked to print, and its output is caught. With input it reads
        // the file instead, the out file is not written, and the result is an empty string.
        argv[2] += input.empty() ? " >" + out : " <" + in;
        test_support::ChildProcess child;
        EXPECT_TRUE(child.start(argv));
        int status = -1;
        // The child is polled, because a pasting xclip waits for an answer that this thread's main
        // context gives. A blocking wait here would leave both waiting for each other.
        EXPECT_TRUE(run_gtk_until([&] {
            if (child.running()) return false;
            status = 0;
            return true;
        }));
        std::ifstream o(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(o), {}};
    }

    // Turns the callback's answer into a return value by running the main context until it comes.
    // The flag came is kept apart from got because an empty got is an answer too: it is what a
    // dropped read gives.
    std::optional<platform::ClipContents> read(bool files_too) {
        bool came = false;
        std::optional<platform::ClipContents> got;
        board_->read(files_too, [&](std::optional<platform::ClipContents> c) {
            got = std::move(c);
            came = true;
        });
        EXPECT_TRUE(run_gtk_until([&] { return came; }));
        return got;
    }

    test_support::TempDir dir_;
    std::string selection_;
    std::unique_ptr<platform::Clipboard> board_;
    // Shared by the tests of one run, so the first to get a display uses HALVANE_TEST_1, the next
    // HALVANE_TEST_2, and so on.
    static inline int serial_ = 0;
};

TEST_F(GtkClip, AnotherProgramsTextIsCountedAndRead) {
    const int64_t before = board_->change_count();
    test_support::XSelectionOwner owner(gtk_display(), selection_, {{"UTF8_STRING", "héllo"}});
    ASSERT_TRUE(owner.ok());
    // Waits for exactly one more, so a copy whose count jumped by two between polls would time out
    // here.
    ASSERT_TRUE(run_gtk_until([&] { return board_->change_count() == before + 1; }));
    const auto got = read(true);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->concealed);
    EXPECT_EQ(got->text, "héllo");
    EXPECT_TRUE(got->files.empty());
}

TEST_F(GtkClip, FilesPicturesAndConcealedCopies) {
    const std::string file = dir_.sub("a b.txt");
    std::ofstream(file) << "12345";
    // An unset png expects no picture at all, true a picture that is already PNG, and false one in
    // another format. An unset text expects no text.
    struct Case {
        const char* name;
        std::map<std::string, std::string> targets;
        bool files_too;
        bool concealed;
        std::vector<std::string> files;
        std::optional<bool> png;
        std::optional<std::string> text;
    };
    // The file's name has a space, so its URI has to be decoded to match the path. In the URI list
    // the comment line and the http address must be passed over, leaving one file. The PNG case
    // also offers a BMP, and the PNG is the one to be taken.
    const Case cases[] = {
        {"a file manager's copy",
         {{"x-special/gnome-copied-files", "copy\n" + platform::file_uri(file)},
          {"UTF8_STRING", "a b.txt"}},
         true,
         false,
         {file},
         {},
         "a b.txt"},
        {"a URI list with others' URIs",
         {{"text/uri-list", "# c\r\nhttp://x/y\r\n" + platform::file_uri(file) + "\r\n"}},
         true,
         false,
         {file},
         {},
         {}},
        {"files unasked", {{"text/uri-list", platform::file_uri(file)}}, false, false, {}, {}, {}},
        {"a PNG", {{"image/png", "\x89PNG..."}, {"image/bmp", "BM"}}, true, false, {}, true, {}},
        {"a picture to convert", {{"image/bmp", "BM..."}}, true, false, {}, false, {}},
        {"a password",
         {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
         true,
         true,
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = board_->change_count();
        std::optional<platform::ClipContents> got;
        {
            // The read stays inside this block because the owner serves the data: once it is
            // destroyed there is nobody left to answer.
            test_support::XSelectionOwner owner(gtk_display(), selection_, c.targets);
            ASSERT_TRUE(owner.ok());
            ASSERT_TRUE(run_gtk_until([&] { return board_->change_count() > before; }));
            got = read(c.files_too);
        }
        // The owner's going is a change too: it is counted before the next case copies.
        const int64_t read_at = board_->change_count();
        // Nothing has run the main context since the owner was destroyed, so its going is still
        // uncounted in read_at. Without this wait the late notice could pass for the next case's
        // copy.
        ASSERT_TRUE(run_gtk_until([&] { return board_->change_count() > read_at; }));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->concealed, c.concealed);
        std::vector<std::string> paths;
        for (const auto& f : got->files) paths.push_back(f.path);
        EXPECT_EQ(paths, c.files);
        // The size was not part of the offer: the 5 bytes are those written to the file above.
        if (!got->files.empty()) {
            EXPECT_EQ(got->files[0].size, 5u);
        }
        EXPECT_EQ(got->picture.has_value(), c.png.has_value());
        if (got->picture && c.png) {
            EXPECT_EQ(got->picture->png, *c.png);
        }
        if (c.concealed) {
            EXPECT_FALSE(got->text) << "nothing of a concealed copy is read";
        } else {
            EXPECT_EQ(got->text, c.text);
        }
    }
}

TEST_F(GtkClip, AReadOvertakenByACopyIsDropped) {
    test_support::XSelectionOwner first(gtk_display(), selection_, {{"UTF8_STRING", "one"}});
    ASSERT_TRUE(run_gtk_until([&] { return board_->change_count() > 0; }));
    bool came = false;
    // Starts out filled, so that the check for an empty got passes only if the callback has
    // emptied it.
    std::optional<platform::ClipContents> got{platform::ClipContents{}};
    // This only starts the read. The main context does not run again until the second owner holds
    // the selection, which fixes the order of events.
    board_->read(false, [&](std::optional<platform::ClipContents> c) {
        got = std::move(c);
        came = true;
    });
    // Another copy lands before the read's answers are taken in: its notice comes before them.
    test_support::XSelectionOwner second(gtk_display(), selection_, {{"UTF8_STRING", "two"}});
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(run_gtk_until([&] { return came; }));
    EXPECT_FALSE(got);
    // A fresh read shows that dropping the first one left the clipboard usable and that the newer
    // copy is the one found.
    const auto again = read(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "two");
}

TEST_F(GtkClip, OwnWritesCountOnceAndOthersPasteThem) {
    // Replaces the fixture's private selection with the real clipboard, since xclip cannot be
    // pointed at any other name.
    board_ = platform::make_gtk_clipboard("CLIPBOARD");
    ASSERT_TRUE(board_->put_text("from the other side"));
    // Taken right after the write, before the main context has run. The xclip call below runs it,
    // which gives the notice of our own ownership its chance to be counted wrongly.
    const int64_t after = board_->change_count();
    EXPECT_EQ(xclip({"-o"}), "from the other side");
    EXPECT_EQ(board_->change_count(), after) << "our own owner change is not counted again";

    const std::string file = dir_.sub("c.txt");
    std::ofstream(file) << "c";
    // The test does not create the second path; its URI is expected all the same, with the space
    // written as %20.
    ASSERT_TRUE(board_->put_files({file, "/tmp/x y"}, "c.txt"));
    // The two formats differ in their line ends. The URI list closes every line with CR LF, the
    // last one too, while the other form starts with the word copy and puts a bare LF between
    // lines and none at the end.
    EXPECT_EQ(xclip({"-o", "-t", "text/uri-list"}),
              platform::file_uri(file) + "\r\nfile:///tmp/x%20y\r\n");
    EXPECT_EQ(xclip({"-o", "-t", "x-special/gnome-copied-files"}),
              "copy\n" + platform::file_uri(file) + "\nfile:///tmp/x%20y");
    EXPECT_EQ(xclip({"-o"}), "c.txt");

    int pulls = 0;
    // The picture is given as a function to be called on a paste, and the empty second argument is
    // the text that goes with it.
    ASSERT_TRUE(board_->put_picture(
        [&] {
            ++pulls;
            return std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2};
        },
        ""));
    EXPECT_EQ(pulls, 0) << "nothing is pulled before a paste";
    EXPECT_EQ(xclip({"-o", "-t", "TARGETS"}).find("UTF8_STRING"), std::string::npos)
        << "no text with the picture";
    // None of the six bytes is zero, so the string built from the literal holds them all.
    EXPECT_EQ(xclip({"-o", "-t", "image/png"}), std::string("\x89PNG\x01\x02"));
    EXPECT_EQ(xclip({"-o", "-t", "image/png"}), std::string("\x89PNG\x01\x02"));
    EXPECT_EQ(pulls, 1) << "a pasted picture is kept";
    // The files and the picture add one each; the text was counted before after was taken.
    EXPECT_EQ(board_->change_count(), after + 2);
    // The predicate cannot hold, so this runs the main context for 0.2 seconds to let late notices
    // in, and its false result is expected.
    run_gtk_until([] { return false; }, 0.2);
    EXPECT_EQ(board_->change_count(), after + 2);
}

TEST_F(GtkClip, DragsAreTheXdndSelection) {
    auto drags = platform::make_gtk_clipboard("XdndSelection");
    ASSERT_NE(drags, nullptr);
    const int64_t before = drags->change_count();
    const std::string file = dir_.sub("d.txt");
    std::ofstream(file) << "d";
    test_support::XSelectionOwner source(gtk_display(), "XdndSelection",
                                         {{"text/uri-list", platform::file_uri(file) + "\r\n"}});
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(run_gtk_until([&] { return drags->change_count() > before; }));
    // The read helper works on board_, so the drag clipboard takes its place.
    board_ = std::move(drags);
    const auto got = read(true);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->files.size(), 1u);
    EXPECT_EQ(got->files[0].path, file);
}

}  // namespace
