// The keyboard layouts of an X display: its XKB groups, followed through the group and keymap
// notifications and changes of the rules names.
#include <X11/XKBlib.h>

#include <memory>
#include <mutex>

#include "platform/linux_agent.h"
#include "x11_connection.h"
#include "x11_events.h"
#include "xkb_layout_text.h"

namespace platform {
namespace {

// Keeps a snapshot of the display's layouts and current group, and switches the group on request.
// The constructor selects the X events, takes the first snapshot itself and then starts the event
// thread, whose callback refreshes for whichever event arrives. The event thread's lock guards the
// connection, while state_mu_ guards just the snapshot, so now() does not wait for X traffic.
// refresh() takes state_mu_ with the event lock already held, so select() must let go of state_mu_
// before it takes the event lock, or the two could deadlock.
class XkbLayouts final : public KeyboardLayouts {
  public:
    explicit XkbLayouts(std::unique_ptr<X11Connection> c) : connection_(std::move(c)) {
        Display* dpy = connection_->dpy();
        XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                              XkbGroupStateMask);
        XkbSelectEvents(dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
        // The events are selected first, so that a change during this first read is queued and not
        // lost.
        refresh();
        events_ = std::make_unique<X11EventThread>(*connection_, [this](XEvent&) { refresh(); });
    }
    // The callback uses the connection and the snapshot, so the thread's object goes before them.
    ~XkbLayouts() override { events_.reset(); }

    LayoutsNow now() override {
        std::lock_guard hold(state_mu_);
        return state_;
    }

    bool select(int index) override {
        {
            std::lock_guard hold(state_mu_);
            if (index < 0 || index >= int(state_.layouts.size())) return false;
        }
        std::lock_guard hold(events_->lock());
        const bool sent = XkbLockGroup(connection_->dpy(), XkbUseCoreKbd, unsigned(index));
        // XkbLockGroup tells just that the request was queued; a refusal by the server comes
        // later, hence the sync.
        return sent && connection_->sync_error() == 0;
    }

  private:
    // Under the event thread's lock (or before it runs).
    void refresh() {
        LayoutsNow next;
        for (const std::string& id : xkb_display_layout_ids(connection_->dpy())) {
            next.layouts.push_back({id, xkb_layout_language(id)});
        }
        const int group = xkb_current_group(connection_->dpy());
        // A group beyond the named layouts, or -1, leaves current at its default.
        if (group >= 0 && group < int(next.layouts.size())) next.current = group;
        // Taken after the X queries, so that readers wait for a move and not for the server.
        std::lock_guard hold(state_mu_);
        state_ = std::move(next);
    }

    std::unique_ptr<X11Connection> connection_;
    std::mutex state_mu_;
    LayoutsNow state_;
    std::unique_ptr<X11EventThread> events_;
};

}  // namespace

std::shared_ptr<KeyboardLayouts> make_xkb_layouts(const std::string& display) {
    auto c = std::make_unique<X11Connection>(display);
    if (!c->ok()) return nullptr;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(c->dpy(), &opcode, &event, &error, &major, &minor)) return nullptr;
    return std::make_shared<XkbLayouts>(std::move(c));
}

std::shared_ptr<KeyboardLayouts> linux_keyboard_layouts() {
    // The first call decides: a null from a failed start is kept and given to later callers too.
    static const std::shared_ptr<KeyboardLayouts> layouts = make_xkb_layouts("");
    return layouts;
}

}  // namespace platform
