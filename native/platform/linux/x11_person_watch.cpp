// The person at an X display: raw key presses of every keyboard but the one XTest posts through
// for this program (XInput 2), the stop key as a passive grab, and the pointer.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/linux_agent.h"
#include "x11_connection.h"
#include "x11_events.h"

namespace platform {
namespace {

// Q on a PC keyboard, wherever the layout puts the letter.
constexpr int kStopKeycode = 24;
constexpr unsigned kStopMods = ControlMask | ShiftMask | Mod1Mask;
// Caps Lock and Num Lock (Mod2 on every common map) must not keep the grab from matching.
constexpr unsigned kIgnoredMods[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The keyboard XTest posts through for clients of the core pointer and keyboard (this program).
constexpr const char* kOwnKeyboard = "Virtual core XTEST keyboard";

class X11PersonWatch final : public PersonWatch {
  public:
    X11PersonWatch(std::unique_ptr<X11Connection> c, int xi_opcode)
        : connection_(std::move(c)), xi_opcode_(xi_opcode) {
        events_ = std::make_unique<X11EventThread>(*connection_, [this](XEvent& e) { on(e); });
    }
    ~X11PersonWatch() override {
        stop();
        events_.reset();
    }

    WatchStarted start(Events e) override {
        stop();
        WatchStarted started;
        std::lock_guard hold(events_->lock());
        Display* dpy = connection_->dpy();
        note_devices();
        // Raw events come for the master devices; hierarchy changes only for all devices.
        unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(raw, XI_RawKeyPress);
        unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchy, XI_HierarchyChanged);
        XIEventMask masks[2] = {{XIAllMasterDevices, int(sizeof raw), raw},
                                {XIAllDevices, int(sizeof hierarchy), hierarchy}};
        XISelectEvents(dpy, DefaultRootWindow(dpy), masks, 2);
        started.keys = connection_->sync_error() == 0;
        started.stop_key = grab(true);
        {
            std::lock_guard state(state_mu_);
            handlers_ = std::move(e);
        }
        return started;
    }

    void stop() override {
        {
            std::lock_guard state(state_mu_);
            handlers_ = {};
        }
        std::lock_guard hold(events_->lock());
        Display* dpy = connection_->dpy();
        unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask masks[2] = {{XIAllMasterDevices, int(sizeof none), none},
                                {XIAllDevices, int(sizeof none), none}};
        XISelectEvents(dpy, DefaultRootWindow(dpy), masks, 2);
        grab(false);
        connection_->sync_error();
    }

    std::optional<ScreenPoint> pointer() override {
        std::lock_guard hold(events_->lock());
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mods = 0;
        Display* dpy = connection_->dpy();
        if (connection_->lost() ||
            !XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mods)) {
            return std::nullopt;
        }
        return ScreenPoint{x, y};
    }

  private:
    // Grabs (or lets go of) the stop key; whether every grab was this program's. Another
    // program holding the chord refuses it (BadAccess).
    bool grab(bool on) {
        xcb_connection_t* xcb = XGetXCBConnection(connection_->dpy());
        const xcb_window_t root = DefaultRootWindow(connection_->dpy());
        bool all = true;
        for (unsigned extra : kIgnoredMods) {
            const auto mods = uint16_t(kStopMods | extra);
            xcb_void_cookie_t cookie =
                on ? xcb_grab_key_checked(xcb, 1, root, mods, kStopKeycode, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC)
                   : xcb_ungrab_key_checked(xcb, kStopKeycode, root, mods);
            if (xcb_generic_error_t* error = xcb_request_check(xcb, cookie)) {
                all = false;
                free(error);
            }
        }
        return all;
    }

    // Under the lock: the devices this program posts through.
    void note_devices() {
        own_.clear();
        int n = 0;
        XIDeviceInfo* info = XIQueryDevice(connection_->dpy(), XIAllDevices, &n);
        for (int i = 0; i < n; ++i) {
            if (info[i].name != nullptr && std::string(info[i].name) == kOwnKeyboard) {
                own_.insert(info[i].deviceid);
            }
        }
        if (info != nullptr) XIFreeDeviceInfo(info);
    }

    // On the event thread, under the lock. Handlers run with the lock held: they only hand the
    // news on.
    void on(XEvent& e) {
        // The grab's press comes after the raw one: a Q this program posted is not the stop key.
        if (e.type == KeyPress && e.xkey.keycode == kStopKeycode) {
            if (!own_q_) fire(false);
            return;
        }
        if (e.type != GenericEvent || e.xcookie.extension != xi_opcode_) return;
        if (!XGetEventData(connection_->dpy(), &e.xcookie)) return;
        if (e.xcookie.evtype == XI_HierarchyChanged) {
            note_devices();
        } else if (e.xcookie.evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
            const bool own = own_.count(raw->sourceid) != 0;
            if (raw->detail == kStopKeycode) own_q_ = own;
            if (!own) fire(true);
        }
        XFreeEventData(connection_->dpy(), &e.xcookie);
    }

    void fire(bool key) {
        std::function<void()> handler;
        {
            std::lock_guard state(state_mu_);
            handler = key ? handlers_.key : handlers_.stop_key;
        }
        if (handler) handler();
    }

    std::unique_ptr<X11Connection> connection_;
    const int xi_opcode_;
    std::set<int> own_;
    bool own_q_ = false;  // the last Q pressed was posted by this program
    std::mutex state_mu_;
    Events handlers_;
    std::unique_ptr<X11EventThread> events_;
};

}  // namespace

std::unique_ptr<PersonWatch> make_x11_person_watch(const std::string& display) {
    auto c = std::make_unique<X11Connection>(display);
    if (!c->ok()) return nullptr;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(c->dpy(), "XInputExtension", &opcode, &event, &error)) return nullptr;
    int major = 2, minor = 0;
    if (XIQueryVersion(c->dpy(), &major, &minor) != Success) return nullptr;
    return std::make_unique<X11PersonWatch>(std::move(c), opcode);
}

std::unique_ptr<PersonWatch> linux_person_watch() {
    return make_x11_person_watch("");
}

}  // namespace platform
