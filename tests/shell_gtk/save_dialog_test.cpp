// Saving the backup codes with the real GTK chooser on a private X server: the chooser is
// answered like a user would, and the file lands whole with the right permissions.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/security_export.h"
#include "gtk_harness.h"
#include "support/file_rights.h"

namespace {

namespace fs = std::filesystem;
using security_export::Outcome;

constexpr std::string_view kText = "Halvane - 2FA backup codes\nEach code can be used once.\n\n1111\n";

GtkFileChooser* visible_chooser() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found ? GTK_FILE_CHOOSER(found) : nullptr;
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class SaveDialog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(shell_test::shell().create_window(shell_test::page_window("main")));
    }
    static void TearDownTestSuite() { shell_test::shell().destroy_window("main"); }

    // Saves on a worker thread (the save blocks while the chooser is open), lets `user` answer
    // the chooser on the main thread, and answers the save's outcome.
    static Outcome save_answered(const std::function<void(GtkFileChooser*)>& user,
                                 bool ordinary_rights = false) {
        auto outcome = std::async(std::launch::async, [ordinary_rights] {
            std::optional<test_support::OrdinaryFileRights> as_user;
            if (ordinary_rights) as_user.emplace();
            return security_export::save(shell_test::shell(), "main", kText);
        });
        GtkFileChooser* chooser = nullptr;
        EXPECT_TRUE(shell_test::pump_until([&] { return (chooser = visible_chooser()) != nullptr; }));
        if (chooser) {
            EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
            EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
            GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
            EXPECT_STREQ(filter ? gtk_file_filter_get_name(filter) : "", "Text");
            user(chooser);
        }
        shell_test::pump_until([&] {
            return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        return outcome.get();
    }

    // Chooses `path` in the chooser: its folder, then its name, as a user types it.
    static void choose(GtkFileChooser* chooser, const fs::path& path) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        EXPECT_TRUE(shell_test::pump_until([&] {
            char* folder = gtk_file_chooser_get_current_folder(chooser);
            const bool there = folder && path.parent_path() == folder;
            g_free(folder);
            return there;
        }));
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        // Over an existing file the chooser asks first, in a loop of its own: the user's "Replace"
        // has to come from a source that loop runs.
        if (fs::exists(path)) g_timeout_add(20, confirm_replace, nullptr);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }

    static gboolean confirm_replace(gpointer) {
        GtkWidget* question = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                question = GTK_WIDGET(l->data);
        g_list_free(all);
        if (!question) return G_SOURCE_CONTINUE;
        ++replace_questions;
        gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
    }
    static inline int replace_questions = 0;
};

TEST_F(SaveDialog, NewFileOverAnOlderOneCancelAndReadOnlyFolder) {
    const fs::path dir = fs::path(shell_test::temp_dir()) / "codes";
    fs::create_directories(dir);

    // The proposed name is the codes file's.
    EXPECT_EQ(save_answered([&](GtkFileChooser* chooser) {
                  char* name = gtk_file_chooser_get_current_name(chooser);
                  EXPECT_STREQ(name, "halvane-2fa-backup-codes.txt");
                  g_free(name);
                  choose(chooser, dir / "new.txt");
              }),
              Outcome::saved);
    EXPECT_EQ(read(dir / "new.txt"), kText);
    EXPECT_EQ(mode(dir / "new.txt"), 0600u);

    std::ofstream(dir / "old.txt") << "an older text, longer than the codes file, that must go whole";
    fs::permissions(dir / "old.txt", fs::perms(0644));
    EXPECT_EQ(save_answered([&](GtkFileChooser* chooser) { choose(chooser, dir / "old.txt"); }),
              Outcome::saved);
    EXPECT_EQ(replace_questions, 1);
    EXPECT_EQ(read(dir / "old.txt"), kText);
    EXPECT_EQ(mode(dir / "old.txt"), 0644u);

    EXPECT_EQ(save_answered([](GtkFileChooser* chooser) {
                  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
              }),
              Outcome::cancelled);

    // A folder the user cannot write: the save fails and the file there stays as it was.
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    std::ofstream(locked / "kept.txt") << "kept";
    fs::permissions(locked, fs::perms(0555));
    EXPECT_EQ(save_answered([&](GtkFileChooser* chooser) { choose(chooser, locked / "kept.txt"); },
                            /*ordinary_rights=*/true),
              Outcome::failed);
    fs::permissions(locked, fs::perms(0755));
    EXPECT_EQ(read(locked / "kept.txt"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

}  // namespace
