// The backup-codes file: its text rules, the dialog's answers, and save_security_text through the
// dispatcher on the fake shell, writing real files.
#include "app/security_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatch/bodies.h"
#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"
#include "platform/headless/executor.h"
#include "support/file_rights.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Checks the export from the inside out: content() accepts or refuses a text and puts the heading
// before it, local_path() turns the dialog's answer into a path, and the SaveCodes tests run the
// whole command. That fixture connects a dispatcher to a fake shell whose save_answer plays the
// user at the dialog. Its save() invokes the command as the page would and runs the main executor
// until the reply is there.
TEST(SecurityExport, ContentRules) {
    // The limit applies to the text alone: 8192 bytes pass although the heading and the final line
    // feed make the file longer.
    const std::string limit(8192, 'a');
    struct Case {
        const char* name;
        // A std::string, so that the NUL case keeps its five bytes; read through a plain char
        // pointer, "ab\0cd" would end after "ab".
        std::string kind, text;
        bool ok;
    } const cases[] = {
        {"8192 bytes", "backup-codes", limit, true},
        {"8193 bytes", "backup-codes", limit + "a", false},
        {"blanks and line feeds only", "backup-codes", "  \n\t \n", false},
        {"empty", "backup-codes", "", false},
        {"a NUL", "backup-codes", std::string("ab\0cd", 5), false},
        {"kind in capitals", "Backup-codes", "a", false},
        {"another kind", "recovery", "a", false},
        {"leading blanks kept", "backup-codes", "  x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = security_export::content(c.kind, c.text);
        EXPECT_EQ(got.has_value(), c.ok);
        if (got) {
            EXPECT_EQ(*got, "Halvane - 2FA backup codes\nEach code can be used once.\n\n" + c.text + "\n");
        }
    }
    EXPECT_EQ(*security_export::content("backup-codes", "1111-2222\n3333-4444"),
              "Halvane - 2FA backup codes\nEach code can be used once.\n\n1111-2222\n3333-4444\n");
}

// An answer is an absolute path or a file URL with an empty host or localhost. Escapes are
// decoded, so my%20codes.txt becomes "my codes.txt". A malformed or cut-off escape, an encoded
// NUL, a query, another host, a relative path and an empty answer all yield no path.
TEST(SecurityExport, DialogAnswersToPaths) {
    struct Case {
        const char* answer;
        std::optional<std::string> path;
    } const cases[] = {
        {"/home/u/codes.txt", "/home/u/codes.txt"},
        {"file:///home/u/my%20codes.txt", "/home/u/my codes.txt"},
        {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
        {"file://evil.example/tmp/a.txt", std::nullopt},
        {"file:///tmp/%zz", std::nullopt},
        {"file:///tmp/%2", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"file:///tmp/a?x=1", std::nullopt},
        {"file://", std::nullopt},
        {"relative.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(security_export::local_path(c.answer), c.path);
    }
}

class SaveCodes : public ::testing::Test {
  protected:
    SaveCodes() {
        shell::WindowOptions main;
        main.label = "main";
        main.visible = false;
        shell.create_window(main);
        app::attach_all(dispatcher);
        shell.bridge().set_handler(dispatcher.handler());
        // Called each time the dialog is asked for. It returns whatever answer holds at that
        // moment, so a test sets answer before save(); an empty optional means the user cancelled.
        // The recorded labels show how many dialogs were opened.
        shell.save_answer = [this](const std::string& label, const shell::SaveDialog& options) {
            asked.push_back(label);
            EXPECT_EQ(options.default_name, "halvane-2fa-backup-codes.txt");
            EXPECT_EQ(options.filter_name, "Text");
            EXPECT_EQ(options.extensions, std::vector<std::string>{"txt"});
            return answer;
        };
    }
    // Ends the workers while the members still exist. The dispatcher, declared last, is the first
    // to be destroyed.
    ~SaveCodes() override { runtime.join(); }

    // The page's call; the main thread runs until it is answered (the dialog is posted to it).
    shell::headless::FakeReply save(json args) {
        auto reply = shell.page("main").invoke("save_security_text", std::move(args));
        // Waits at most 2000 times 5 ms, about ten seconds. The posted dialog runs here, on the
        // test's thread; if no reply comes, the copy returned has answered still false.
        for (int i = 0; i < 2000 && !reply->answered; ++i) {
            executor.run_due();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return *reply;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static unsigned mode(const fs::path& path) {
        struct stat st {};
        // Keeps the permission bits and drops the file type. 0 stands for a file that cannot be
        // examined, so a missing file fails the comparison with 0600.
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    test_support::TempDir dir{"halvane-codes"};
    std::optional<std::string> answer;
    std::vector<std::string> asked;
    base::ManualClock clock;
    platform::headless::HeadlessExecutor executor{clock};
    shell::headless::FakeShell shell{executor};
    app::Updates updates;
    app::dispatch::Runtime runtime{2};
    // Refers to the shell, updates and runtime, so it must be declared after them. The save
    // command works with the account, binding and mcp left null.
    app::dispatch::Dispatcher dispatcher{
        app::dispatch::Context{.shell = &shell,
                               .app = &shell,
                               .account = nullptr,
                               .updates = &updates,
                               .binding = nullptr,
                               .mcp = nullptr,
                               .main_window = {}},
        runtime};
};

TEST_F(SaveCodes, NewFileOwnerOnlyExistingKeepsItsModeFileUrlsAccepted) {
    const json codes = {{"kind", "backup-codes"}, {"text", "1111\n2222"}};
    const std::string file = "Halvane - 2FA backup codes\nEach code can be used once.\n\n1111\n2222\n";
    answer = (fs::path(dir.path()) / "new.txt").string();
    auto reply = save(codes);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, "saved");
    EXPECT_EQ(read(fs::path(dir.path()) / "new.txt"), file);
    EXPECT_EQ(mode(fs::path(dir.path()) / "new.txt"), 0600u);
    EXPECT_EQ(asked, std::vector<std::string>{"main"});

    std::ofstream(fs::path(dir.path()) / "old.txt") << "an older and much longer text than the codes file";
    // Set explicitly, because the umask would otherwise decide the mode. 0644 differs from the
    // 0600 of a new file, so the check below shows that saving leaves an existing mode alone.
    fs::permissions(fs::path(dir.path()) / "old.txt", fs::perms(0644));
    // The absolute path adds the third slash, giving a URL with an empty host.
    answer = "file://" + (fs::path(dir.path()) / "old.txt").string();
    reply = save(codes);
    EXPECT_EQ(reply.value, "saved");
    EXPECT_EQ(read(fs::path(dir.path()) / "old.txt"), file);
    EXPECT_EQ(mode(fs::path(dir.path()) / "old.txt"), 0644u);
}

TEST_F(SaveCodes, RefusalsCancelAndFailures) {
    // A usable path, so the refusals below can come only from the text or the kind.
    answer = (fs::path(dir.path()) / "x.txt").string();
    // Bad texts are refused before any dialog.
    for (const json& args : {json{{"kind", "Backup-codes"}, {"text", "1"}},
                             json{{"kind", "backup-codes"}, {"text", " \n "}},
                             json{{"kind", "backup-codes"}, {"text", std::string(8193, '1')}}}) {
        const auto reply = save(args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "invalid-export");
    }
    EXPECT_TRUE(asked.empty());
    const json codes = {{"kind", "backup-codes"}, {"text", "1111"}};

    // Cancelling is a successful reply with its own value, not an error.
    answer.reset();
    auto reply = save(codes);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, "cancelled");

    answer = "file://elsewhere/tmp/x.txt";
    reply = save(codes);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "save-failed");
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "x.txt"));
    // One dialog for the cancelled save and one for the foreign host; the three refused texts
    // opened none.
    EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
