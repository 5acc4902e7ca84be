// Drags out of the GTK view onto another program's window under a private X server (no window
// manager; XTest presses, moves a tenth of a second apart and releases): the host's file and
// folder saved whole through XdndDirectSave, the answers "S" and "E", and a "text/uri-list"
// target given files saved first into a private folder.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desk/clip.h"
#include "fx.h"
#include "gtk_drag_out.h"
#include "platform/uri_list.h"
#include "support/build_path.h"
#include "support/child_process.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"
#include "view_x_fixture.h"

// fontconfig keeps its caches (loaded for the drag's icon) for the process's life; leaks whose
// stacks pass only through it are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace viewer_test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DirectSavePath, OnlyFileUrisOfThisHostNameALocalPath) {
    const struct {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/a/b.txt", "/tmp/a/b.txt"},
        {"FILE://localhost/tmp/a%20b", "/tmp/a b"},
        {"file://Box.Example/tmp/x", "/tmp/x"},  // this host, any case
        {"file://other.example/tmp/x", std::nullopt},
        {"file://box.example.evil/tmp/x", std::nullopt},
        {"http://box.example/tmp/x", std::nullopt},
        {"file://box.example", std::nullopt},
        {"file:///tmp/x?y", std::nullopt},
        {"file:///tmp/%00x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.path, platform::gtk_drag::direct_save_path(c.uri, "box.example")) << c.uri;
}

class DragOutOnX : public ViewOnX {
  protected:
    void TearDown() override {
        target_.stop();
        ViewOnX::TearDown();
    }
    // The drop target program at 0,0 of the screen ("save URI" or "uris").
    void start_target(const std::vector<std::string>& mode) {
        target_.stop();
        fs::remove(dir_.sub("ready"));
        fs::remove(dir_.sub("answer"));
        std::vector<std::string> argv = {DROP_TARGET_BIN, dir_.sub("ready"), dir_.sub("answer")};
        argv.insert(argv.end(), mode.begin(), mode.end());
        ASSERT_TRUE(target_.start(argv, {"DISPLAY=" + cliptest::gtk_display()}));
        ASSERT_TRUE(pump_until([&] { return fs::exists(dir_.sub("ready")); }));
    }
    void move_to(int x, int y) {
        XTestFakeMotionEvent(x_, 0, x, y, 0);
        XSync(x_, False);
        pump_until([] { return false; }, 0.1);
    }
    void press_at(int x, int y) {
        move_to(x, y);
        XTestFakeButtonEvent(x_, 1, True, 0);
        XSync(x_, False);
        pump_until([] { return false; }, 0.1);
    }
    // The drag under way carried onto the target and released there; what the target got.
    std::string carry_to_target() {
        for (auto [x, y] : {std::pair{250, 150}, {150, 100}, {100, 100}, {90, 110}}) move_to(x, y);
        XTestFakeButtonEvent(x_, 1, False, 0);
        XSync(x_, False);
        if (!pump_until([&] { return fs::exists(dir_.sub("answer")); })) return "(nothing)";
        return read_file(dir_.sub("answer"));
    }
    int transfers_done() {
        std::lock_guard hold(events_mu);
        int n = 0;
        for (const auto& [name, text] : events)
            n += name == "transfer" && text.find("\"state\":\"done\"") != std::string::npos &&
                         text.find("\"kind\":\"drag\"") != std::string::npos
                     ? 1
                     : 0;
        return n;
    }

    test_support::TempDir dir_{"zv_drag_out_x"};
    test_support::TempDir dest_{"zv_drag_out_dest"};
    test_support::ChildProcess target_;
};

// The host's file and folder (with a folder inside), offered as the host's drag after
// "drag-out" "1", arrive byte-identical where a direct-save target names.
TEST_F(DragOutOnX, TheHostsFileAndFolderArriveWholeWhereADirectSaveTargetSays) {
    const std::vector<std::pair<std::string, std::string>> host_files = {
        {"report.txt", test_support::pattern_bytes(300'000, 1)},
        {"Fotos/a.jpg", test_support::pattern_bytes(20'000, 2)},
        {"Fotos/inner/b.bin", test_support::pattern_bytes(5'000, 3)},
    };
    for (const auto& [name, bytes] : host_files) write_file(dir_.sub("host/" + name), bytes);
    start_target({"save", platform::file_uri(dest_.path()) + "/"});
    zv* v = view_with_focus(300);
    ASSERT_NE(v, nullptr);
    feed(2, key_frame(640, 720, 7));  // the picture spans x 320..960 of the view
    for (zn_ep* ep : {host, viewer}) {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        zn::fx::fx_session(ep, true);
        ep->peer_has_fx = true;
    }
    zn_ep_send_control(host, "clipboard", "on");
    pump_until([] { return false; }, 0.2);

    press_at(300 + 600, 300);
    move_to(300 + 500, 300);
    move_to(300 + 200, 300);  // out of the picture, still on the view
    ASSERT_TRUE(pump_until([&] { return host_controls("drag-out", "1") == 1; }));
    const std::string report = dir_.sub("host/report.txt"), fotos = dir_.sub("host/Fotos");
    const char* offered[] = {report.c_str(), fotos.c_str()};
    ASSERT_EQ(0, clip_fx_files(host, offered, 2, 3, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(pump_until([&] { return host_controls("drag-taken", "1") == 1; }));

    EXPECT_EQ("report.txt\nS", carry_to_target());
    EXPECT_TRUE(pump_until([&] { return transfers_done() == 2; }, 15));
    for (const auto& [name, bytes] : host_files)
        EXPECT_EQ(bytes, read_file(dest_.sub(name))) << name;
    EXPECT_EQ(0, host_controls("drag-out", "0"));
}

// The saves of a drag: each file written when it starts, except those that never end.
class ScriptedSaver final : public platform::DragOutSaver {
  public:
    explicit ScriptedSaver(std::vector<bool> ends) : ends_(std::move(ends)) {}
    int start(size_t item, const std::string& path) override {
        starts.emplace_back(item, path);
        if (ends_.at(item)) std::ofstream(path) << "thing " << item;
        return int(starts.size());
    }
    bool wait(int id, uint64_t timeout_us) override {
        longest_wait_us = std::max(longest_wait_us, timeout_us);
        return ends_.at(starts.at(size_t(id - 1)).first);
    }
    void cancel(int id) override { cancelled.push_back(id); }

    std::vector<std::pair<size_t, std::string>> starts;
    std::vector<int> cancelled;
    uint64_t longest_wait_us = 0;

  private:
    std::vector<bool> ends_;
};

class GtkDragOut : public DragOutOnX {
  protected:
    // The widget alone in a window at 300,0, a left-button drag on it under way.
    std::unique_ptr<platform::ViewWidget> dragging_widget() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 400);
        gtk_window_move(GTK_WINDOW(window_), 300, 0);
        auto widget = platform::make_gtk_view_widget(cache_.path() + "/app");
        widget->attach(window_);
        widget->set_frame({0, 0, 400, 400});
        widget->set_visible(true);
        gtk_widget_show_all(window_);
        EXPECT_TRUE(pump_until([&] { return widget->visible(); }));
        pump_until([] { return false; }, 0.1);
        press_at(500, 200);
        move_to(480, 210);
        return widget;
    }

    test_support::TempDir cache_{"zv_drag_out_cache"};
};

// Which URIs name this host's folders is the table above; here the answers on the wire.
TEST_F(GtkDragOut, ADirectSaveTargetHearsSForAFolderOfThisHostElseE) {
    const std::vector<platform::DragOutItem> items = {{"one.txt", "one.txt", false},
                                                      {"F\xff", "F_", true}};
    const struct {
        std::string uri;
        std::string answer;
        bool saved;
    } cases[] = {
        {platform::file_uri(dest_.path()) + "/", "one.txt\nS", true},
        {"http://example.com/", "one.txt\nE", false},
        {platform::file_uri(dest_.path()) + "/gone/", "one.txt\nE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        start_target({"save", c.uri});
        auto widget = dragging_widget();
        auto saver = std::make_shared<ScriptedSaver>(std::vector<bool>{true, true});
        ASSERT_TRUE(widget->begin_drag_out(180, 210, items, saver));
        EXPECT_EQ(c.answer, carry_to_target());
        // Saved by the exact names (the shown one only goes to the target).
        const std::vector<std::pair<size_t, std::string>> saved = {{0, dest_.sub("one.txt")},
                                                                   {1, dest_.sub("F\xff")}};
        EXPECT_EQ(c.saved ? saved : decltype(saved){}, saver->starts);
        widget.reset();
        gtk_widget_destroy(window_);
        window_ = nullptr;
        fs::remove(dest_.sub("one.txt"));
        fs::remove(dest_.sub("F\xff"));
    }
}

TEST_F(GtkDragOut, AUriListTargetGetsWhatWasSavedInAPrivateFolderWithinFiveSeconds) {
    start_target({"uris"});
    auto widget = dragging_widget();
    auto saver = std::make_shared<ScriptedSaver>(std::vector<bool>{true, false, true});
    const std::vector<platform::DragOutItem> items = {
        {"a.txt", "a.txt", false}, {"stuck.bin", "stuck.bin", false}, {"c d", "c d", false}};
    ASSERT_TRUE(widget->begin_drag_out(180, 210, items, saver));
    const std::string list = carry_to_target();
    ASSERT_EQ(3u, saver->starts.size());
    const std::string folder = fs::path(saver->starts[0].second).parent_path();
    EXPECT_EQ(cache_.path() + "/app", fs::path(folder).parent_path().string());
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(platform::uri_list({folder + "/a.txt", folder + "/c d"}), list);
    EXPECT_EQ(std::vector<int>{2}, saver->cancelled);  // the unfinished one is left out
    EXPECT_LE(saver->longest_wait_us, 5'000'000u);
    EXPECT_GT(saver->longest_wait_us, 4'000'000u);
    widget.reset();
    EXPECT_FALSE(fs::exists(folder)) << "removed with the view";
}

}  // namespace
}  // namespace viewer_test
