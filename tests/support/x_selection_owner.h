/*
 * Serves an X selection to other clients from a background thread, so a test can paste known
 * bytes. The constructor sets up the counters, takes the selection, confirms that with the server
 * and only then starts the loop that hands each SelectionRequest to answer(). The display
 * connection is used by the constructing thread before the loop starts and by the destructor after
 * it is joined, so one thread at a time touches it.
 */
#pragma once
// Another program's copy for tests: owns an X selection on a connection and thread of its own and
// answers requests for the given targets (and TARGETS) with their bytes, until it goes or somebody
// else takes the selection. Users link X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class XSelectionOwner {
  public:
    XSelectionOwner(const std::string& display, const std::string& selection,
                    std::map<std::string, std::string> targets)
        : targets_(std::move(targets)) {
        // Every counter exists before the thread starts, so the map keeps its shape and asked()
        // can search it while answer() raises the atomic values.
        for (const auto& t : targets_) asked_[t.first] = 0;
        dpy_ = XOpenDisplay(display.c_str());
        if (dpy_ == nullptr || pipe(stop_) != 0) return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        selection_ = XInternAtom(dpy_, selection.c_str(), False);
        XSetSelectionOwner(dpy_, selection_, win_, CurrentTime);
        XSync(dpy_, False);
        // Ownership is read back from the server; if another window holds the selection, owned_
        // stays false and no thread starts.
        if (XGetSelectionOwner(dpy_, selection_) != win_) return;
        owned_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~XSelectionOwner() {
        if (thread_.joinable()) {
            // serve() polls without a timeout, so this byte is what wakes it. The join must
            // precede closing the pipe and the display, which the thread still uses.
            const char c = 0;
            (void)!write(stop_[1], &c, 1);
            thread_.join();
        }
        if (stop_[0] >= 0) {
            close(stop_[0]);
            close(stop_[1]);
        }
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    XSelectionOwner(const XSelectionOwner&) = delete;
    XSelectionOwner& operator=(const XSelectionOwner&) = delete;

    bool ok() const { return owned_; }
    // Requests answered so far, by target name.
    int asked(const std::string& target) const {
        auto it = asked_.find(target);
        return it == asked_.end() ? 0 : it->second.load();
    }

  private:
    void serve() {
        for (;;) {
            // Xlib may already have read events into its own queue, where poll() on the socket
            // would not see them, so the queue is emptied before each wait.
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
            }
            pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
        }
    }

    void answer(const XSelectionRequestEvent& req) {
        XSelectionEvent out{};
        out.type = SelectionNotify;
        out.requestor = req.requestor;
        out.selection = req.selection;
        out.target = req.target;
        out.time = req.time;
        // Obsolete clients send None as the property; the target atom then names it.
        out.property = req.property != None ? req.property : req.target;
        char* name = XGetAtomName(dpy_, req.target);
        const std::string target = name ? name : "";
        XFree(name);
        if (target == "TARGETS") {
            std::vector<Atom> atoms{XInternAtom(dpy_, "TARGETS", False)};
            for (const auto& [t, bytes] : targets_)
                atoms.push_back(XInternAtom(dpy_, t.c_str(), False));
            // Format 32 means an array of C longs to Xlib, and Atom is an unsigned long, so the
            // vector goes in as it is.
            XChangeProperty(dpy_, req.requestor, out.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()),
                            static_cast<int>(atoms.size()));
        } else if (auto it = targets_.find(target); it != targets_.end()) {
            XChangeProperty(dpy_, req.requestor, out.property, req.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->second.data()),
                            static_cast<int>(it->second.size()));
            // Raised before the notification is sent, so a requestor that has its answer finds the
            // count already up. TARGETS requests are not counted.
            asked_.at(target)++;
        } else {
            out.property = None;
        }
        XSendEvent(dpy_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&out));
        XFlush(dpy_);
    }

    std::map<std::string, std::string> targets_;
    std::map<std::string, std::atomic<int>> asked_;
    Display* dpy_ = nullptr;
    Window win_ = 0;
    Atom selection_ = 0;
    bool owned_ = false;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace test_support
