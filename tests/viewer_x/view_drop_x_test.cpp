// Files dragged from another program's window onto the GTK view under a private X server (no
// window manager; XTest presses, moves a tenth of a second apart and releases): offered to a host
// context with a "dropped" event and saved there whole, or refused while the host's clipboard is
// off.
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desk/host_platform.h"
#include "fx.h"
#include "support/build_path.h"
#include "support/child_process.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"
#include "view_x_fixture.h"

namespace viewer_test {
namespace {

constexpr const char* kNames[] = {"a.bin", "b.txt", "c.dat"};

class DropOnX : public ViewOnX {
  protected:
    void TearDown() override {
        if (context_ != nullptr) {
            EXPECT_EQ(0, zh_stop_checked(context_));
        }
        unsetenv("ZENTRA_DROP_DIR");
        ViewOnX::TearDown();
    }
    // A host context in place of the plain host endpoint, on the same network and executor, its
    // drops going into the drop folder.
    void host_context() {
        net.remove_endpoint(host);
        setenv("ZENTRA_DROP_DIR", drops_.path().c_str(), 1);
        // The host reads the desktop picture's setting: from memory, not through a session bus
        // that GLib would start and then end this process with when the X server goes.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        desk::HostPlatform p = desk::headless_host_platform(
            std::shared_ptr<platform::Executor>(&exec_, [](platform::Executor*) {}),
            [](platform::Job job) { job(); });
        p.endpoint.start = [this](const EndpointConfig* cfg, const RequestQueueConfig* queue,
                                  zn_admission_fn admission, void* user) {
            EndpointConfig c = *cfg;
            c.accept_unannounced = 1;  // the viewer's endpoint is brought up by hand
            host = net.add_endpoint(c, host_addr, queue, admission, user);
            return host;
        };
        p.endpoint.stop = [this](zn_ep* ep) {
            net.remove_endpoint(ep);
            host = nullptr;
            return 0;
        };
        HostConfig c{};
        c.state_dir = host_state_.c_str();
        c.name = "host";
        c.version = "1.2.3";
        c.allow_requests = 1;
        c.capture_width = 640;
        context_ = desk::zh_start_on(std::move(p), &c, nullptr, nullptr, nullptr);
        ASSERT_NE(context_, nullptr);
    }
    // Three files of the sizes in the source window at 0,0; the view at 300,0.
    zv* source_and_view(bool host_clipboard, std::array<size_t, 3> sizes) {
        std::vector<std::string> argv = {DRAG_SOURCE_BIN, dir_.path() + "/ready"};
        for (size_t i = 0; i < 3; ++i) {
            argv.push_back(dir_.path() + "/" + kNames[i]);
            std::ofstream(argv.back(), std::ios::binary)
                << test_support::pattern_bytes(sizes[i], uint32_t(i + 1));
        }
        EXPECT_TRUE(source_.start(argv, {"DISPLAY=" + cliptest::gtk_display()}));
        EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(argv[1]); }));
        host_context();
        zv* v = view_with_focus(300);
        for (zn_ep* ep : {host, viewer}) {
            std::lock_guard<std::recursive_mutex> hold(ep->lock);
            zn::fx::fx_session(ep, true);
            ep->peer_has_fx = true;
        }
        if (!host_clipboard) zh_set_clipboard(context_, 0);
        pump_until([] { return false; }, 0.1);
        std::lock_guard hold(events_mu);
        events.clear();
        return v;
    }
    // Press in the source window, moves a tenth of a second apart onto the view, release.
    void drag_onto_view() {
        XTestFakeMotionEvent(x_, 0, 100, 100, 0);
        XTestFakeButtonEvent(x_, 1, True, 0);
        XSync(x_, False);
        for (auto [x, y] : {std::pair{110, 100}, {150, 110}, {400, 150}, {600, 200}, {620, 210}}) {
            pump_until([] { return false; }, 0.1);
            XTestFakeMotionEvent(x_, 0, x, y, 0);
            XSync(x_, False);
        }
        pump_until([] { return false; }, 0.2);
        XTestFakeButtonEvent(x_, 1, False, 0);
        XSync(x_, False);
    }
    std::string last(const std::string& name) {
        std::lock_guard hold(events_mu);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return it->second;
        return "(none)";
    }

    // Whether the host's copy is in place at its full size. Cheap, so that it can be asked every
    // turn: comparing megabytes every turn would starve the transfer of turns.
    bool saved_in_full(const std::string& name) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(drops_.path() + "/" + name, ec);
        return !ec && size == std::filesystem::file_size(dir_.path() + "/" + name, ec);
    }
    // Whether the host's copy has the dropped file's bytes.
    bool same_bytes(const std::string& name) {
        std::ifstream here(dir_.path() + "/" + name, std::ios::binary);
        std::ifstream there(drops_.path() + "/" + name, std::ios::binary);
        std::ostringstream a, b;
        a << here.rdbuf();
        b << there.rdbuf();
        return !a.str().empty() && a.str() == b.str();
    }

    test_support::TempDir dir_{"zv_drop_x"};
    test_support::TempDir drops_{"zv_drop_x_host"};
    std::string host_state_ = dir_.path() + "/host";
    test_support::ChildProcess source_;
    zh* context_ = nullptr;
};

TEST_F(DropOnX, FilesDroppedFromAnotherProgramAreOfferedToTheHost) {
    source_and_view(true, {5'000'000, 3'000'000, 2'000'000});
    drag_onto_view();
    EXPECT_TRUE(pump_until([&] { return last("dropped") != "(none)"; }));
    EXPECT_EQ(R"({"items":3,"size":10000000})", last("dropped"));
}

TEST_F(DropOnX, TheHostSavesTheDroppedFilesWhole) {
    source_and_view(true, {5'000'000, 3'000'000, 2'000'000});
    drag_onto_view();
    ASSERT_TRUE(pump_until(
        [&] { return saved_in_full("a.bin") && saved_in_full("b.txt") && saved_in_full("c.dat"); },
        60, 10'000));
    for (const char* name : kNames) EXPECT_TRUE(same_bytes(name)) << name;
}

TEST_F(DropOnX, WithTheHostsClipboardOffTheDropIsRefused) {
    source_and_view(false, {1000, 1000, 1000});
    drag_onto_view();
    pump_until([] { return false; }, 1.0);
    EXPECT_EQ("(none)", last("dropped"));
    EXPECT_TRUE(std::filesystem::is_empty(drops_.path()));
}

}  // namespace
}  // namespace viewer_test
