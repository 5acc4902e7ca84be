// The input poster on XTest: events go out in order from a thread of the poster's own, which may
// wait a little between them (a character on a freshly bound key code); the pointer's position
// is answered at once, counting the moves still on their way.
#include <X11/extensions/XTest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux_host.h"
#include "x11_chars.h"
#include "x11_connection.h"

namespace platform {
namespace {

// Turns input calls into jobs that one worker thread performs over an X connection held by the
// poster. The public methods queue closures through post(); run() takes them one at a time and
// flushes the connection after each. The queue, the quit flag, the count of pending moves and the
// last target are shared between callers and worker under one mutex. Without a working connection
// and the XTest extension nothing is queued. Destruction lets the worker empty the queue, joins
// it, and only then unbinds the typed characters' keys.
unsigned x_button(PointerButton b) {
    switch (b) {
        case PointerButton::kLeft:
            return 1;
        case PointerButton::kMiddle:
            return 2;
        case PointerButton::kRight:
            return 3;
        case PointerButton::kBack:
            // Buttons 4 to 7 are the wheel, as scroll() uses them, so the side buttons follow at 8
            // and 9.
            return 8;
        case PointerButton::kForward:
            return 9;
    }
    return 1;
}

class X11InputPoster final : public InputPoster {
  public:
    explicit X11InputPoster(const std::string& display) : conn_(display) {
        int a, b, c, d;
        controllable_ = conn_.ok() && XTestQueryExtension(conn_.dpy(), &a, &b, &c, &d);
        if (controllable_) typer_ = std::make_unique<CharTyper>(conn_.dpy());
        // Started last, once the connection and the typer are set up, because run() uses them from
        // another thread. It starts even without control, and then waits for quit_.
        worker_ = std::thread([this] { run(); });
    }

    ~X11InputPoster() override {
        {
            std::lock_guard hold(mu_);
            quit_ = true;
            cv_.notify_all();
        }
        worker_.join();
        // Comes after the join: until then the worker may still be typing through the same typer.
        if (typer_ && !conn_.lost()) typer_->unbind_all();
    }
    X11InputPoster(const X11InputPoster&) = delete;
    X11InputPoster& operator=(const X11InputPoster&) = delete;

    KeyCodeSet key_codes() const override { return KeyCodeSet::kX11; }

    void key(int code, bool down) override {
        post([this, code, down] { XTestFakeKeyEvent(dpy(), unsigned(code), down, CurrentTime); });
    }

    void button(PointerButton b, bool down) override {
        post([this, b, down] { XTestFakeButtonEvent(dpy(), x_button(b), down, CurrentTime); });
    }

    void scroll(int dx, int dy) override {
        post([this, dx, dy] {
            // Each wheel step is a press and a release, and the sign picks the button: scroll(2,
            // -3) gives three clicks of button 5, then two of button 7.
            for (int i = 0; i < std::abs(dy); ++i) click(dy > 0 ? 4 : 5);
            // X button 7 scrolls right, 6 left.
            for (int i = 0; i < std::abs(dx); ++i) click(dx > 0 ? 7 : 6);
        });
    }

    void move_to(ScreenPoint p) override {
        // Checked before counting, since post() would drop the job and nothing would bring the
        // count down again.
        if (!controllable_) return;
        {
            std::lock_guard hold(mu_);
            // Counted before the job is queued, so the worker cannot lower the count first. With
            // several moves pending, target_ holds the newest one.
            ++moves_on_the_way_;
            target_ = p;
        }
        post([this, p] {
            XTestFakeMotionEvent(dpy(), -1, p.x, p.y, CurrentTime);
            // The motion request has been issued by now, so a query that pointer() sends on the
            // same connection afterwards is answered with this move included.
            std::lock_guard hold(mu_);
            --moves_on_the_way_;
        });
    }

    void text(uint32_t code) override {
        post([this, code] {
            if (typer_) typer_->type(code);
        });
    }

    std::optional<ScreenPoint> pointer() override {
        {
            std::lock_guard hold(mu_);
            if (moves_on_the_way_ > 0) return target_;
        }
        if (!controllable_ || conn_.lost()) return std::nullopt;
        Window root, child;
        int x, y, wx, wy;
        unsigned mask;
        if (!XQueryPointer(conn_.dpy(), conn_.root(), &root, &child, &x, &y, &wx, &wy, &mask)) {
            return std::nullopt;
        }
        return ScreenPoint{x, y};
    }

    void session_end() override {
        // Queued like the input itself, so text posted earlier is typed before its key codes are
        // taken away.
        post([this] {
            if (typer_) typer_->unbind_all();
        });
    }

    bool can_control() override { return controllable_ && !conn_.lost(); }

  private:
    Display* dpy() { return conn_.dpy(); }

    void click(unsigned b) {
        XTestFakeButtonEvent(dpy(), b, True, CurrentTime);
        XTestFakeButtonEvent(dpy(), b, False, CurrentTime);
    }

    void post(std::function<void()> job) {
        if (!controllable_) return;
        std::lock_guard hold(mu_);
        jobs_.push_back(std::move(job));
        cv_.notify_all();
    }

    // Runs every job in order; pending ones still run after quit, so nothing posted is lost.
    void run() {
        std::unique_lock hold(mu_);
        for (;;) {
            cv_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            // The job is moved out and runs without the lock. A move job takes mu_ itself and
            // would deadlock otherwise, and callers can keep posting while a job waits.
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            hold.unlock();
            // After a lost connection jobs are taken off without running, so the queue still
            // empties and the destructor's join returns.
            if (!conn_.lost()) {
                job();
                XFlush(dpy());
            }
            hold.lock();
        }
    }

    X11Connection conn_;
    bool controllable_ = false;
    // Declared after conn_, so it is destroyed before the display it was given.
    std::unique_ptr<CharTyper> typer_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    int moves_on_the_way_ = 0;
    ScreenPoint target_;
    std::thread worker_;
};

}  // namespace

std::shared_ptr<InputPoster> make_x11_input_poster(const std::string& display) {
    return std::make_shared<X11InputPoster>(display);
}

bool x11_can_control(const std::string& display) {
    X11Connection c(display);
    int a, b, d, e;
    return c.ok() && XTestQueryExtension(c.dpy(), &a, &b, &d, &e);
}

}  // namespace platform
