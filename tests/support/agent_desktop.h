#pragma once
// A desktop for the agent facts' tests: a private X server of 1280 x 1024 with openbox and the
// keyboard layouts "us,ru", the agent test window (tests/support/agent_window) on it, typing
// through XTest as the host does, and a second person at the same screen: a second master
// keyboard and pointer whose XTest keys come from "Person XTEST keyboard".
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/build_path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace test_support {

class AgentDesktop {
  public:
    AgentDesktop() : x_({1280, 1024, 24, true}) {
        if (!x_.ok()) return;
        ChildProcess layouts;
        if (!layouts.start({"setxkbmap", "-display", x_.display(), "-layout", "us,ru"}) ||
            layouts.wait_exit() != 0) {
            error_ = "setxkbmap failed";
        }
    }
    ~AgentDesktop() {
        if (host_) XCloseDisplay(host_);
        if (person_) XCloseDisplay(person_);
    }
    AgentDesktop(const AgentDesktop&) = delete;
    AgentDesktop& operator=(const AgentDesktop&) = delete;

    bool ok() const { return x_.ok() && error_.empty(); }
    std::string error() const { return x_.ok() ? error_ : x_.error(); }
    const std::string& display() const { return x_.display(); }
    std::string env() const { return x_.env(); }

    // Starts the agent test window with these arguments and waits until it is shown; its log
    // gets its lines.
    bool start_window(ChildProcess& window, const std::vector<std::string>& args,
                      const std::string& log) {
        std::vector<std::string> argv{HALVANE_AGENT_WINDOW};
        argv.insert(argv.end(), args.begin(), args.end());
        return window.start(argv, {env()}, {}, log) && wait_line(log, "ready");
    }

    // Waits (10 s, or `limit`, at most; a limit of 0 looks once) for a line of the file that
    // equals want, or begins with it when prefix is set.
    static bool wait_line(const std::string& path, const std::string& want, bool prefix = false,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);) {
                if (line == want || (prefix && line.rfind(want, 0) == 0)) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Control+Alt+Shift+Q.
    static std::vector<KeySym> stop_chord() { return {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_q}; }

    // Keys through XTest as the host posts them ("Virtual core XTEST keyboard").
    void host_type(const std::string& ascii) { type(host(), ascii); }
    void host_chord(const std::vector<KeySym>& keys) { chord(host(), keys); }
    // The same through the second person's devices.
    void person_type(const std::string& ascii) { type(person(), ascii); }
    void person_chord(const std::vector<KeySym>& keys) { chord(person(), keys); }

  private:
    Display* host() {
        if (!host_) host_ = XOpenDisplay(display().c_str());
        return host_;
    }

    // A connection whose client pointer is the master pointer "Person pointer", made once.
    Display* person() {
        if (person_) return person_;
        person_ = XOpenDisplay(display().c_str());
        XIAddMasterInfo add{};
        add.type = XIAddMaster;
        add.name = const_cast<char*>("Person");
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(person_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(person_, False);
        int n = 0;
        XIDeviceInfo* info = XIQueryDevice(person_, XIAllMasterDevices, &n);
        for (int i = 0; i < n; ++i) {
            if (std::string(info[i].name) == "Person pointer") {
                XISetClientPointer(person_, None, info[i].deviceid);
            }
        }
        XIFreeDeviceInfo(info);
        XSync(person_, False);
        return person_;
    }

    static void key(Display* d, KeySym sym, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
    }

    static void type(Display* d, const std::string& ascii) {
        for (char c : ascii) {
            const char text[2] = {c, 0};
            key(d, XStringToKeysym(text), true);
            key(d, XStringToKeysym(text), false);
        }
        XSync(d, False);
    }

    static void chord(Display* d, const std::vector<KeySym>& keys) {
        for (KeySym k : keys) key(d, k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(d, *it, false);
        XSync(d, False);
    }

    XvfbServer x_;
    std::string error_;
    Display* host_ = nullptr;
    Display* person_ = nullptr;
};

}  // namespace test_support
