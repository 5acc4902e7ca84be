// The screen source on X11: monitors for the display list, and streams that grab one monitor
// with shared memory on the capture queue, at most 60 times a second, only when the screen, the
// pointer or its image changed.
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "picture_ops.h"
#include "platform/linux_host.h"
#include "x11_connection.h"
#include "x11_windows.h"

namespace platform {
namespace {

// Streams one monitor as a chain of ticks about 16.7 ms apart. start() opens a Grabber with an X
// connection for that stream and posts the first tick; each tick reads the waiting X events, grabs
// and composes the picture if something changed, hands the frame over and posts the next tick. The
// changed flag links these steps: events and pointer moves raise it, a finished grab lowers it.
// Dropping the stream sets a stop flag, which ends the chain. Questions about displays use a
// separate connection, kept under a mutex and replaced when lost.
constexpr uint64_t kTickUs = 16'667;

// Everything one stream uses; touched only by its jobs on the capture queue (and freed by
// whichever thread lets go of it last, when no job runs).
struct Grabber {
    Grabber(const std::string& display, StreamConfig c, StreamCallbacks callbacks)
        : conn(display), config(std::move(c)), cb(std::move(callbacks)) {}
    ~Grabber();
    bool open(std::string* why);
    void tick(const std::shared_ptr<Grabber>& self);

    X11Connection conn;
    StreamConfig config;
    StreamCallbacks cb;
    // Weak, because a queued tick owns the Grabber; owning the queue in return would form a cycle
    // that keeps both alive.
    std::weak_ptr<SerialQueue> queue;
    // Atomic, since the stream's owner sets it while a tick may be reading it on the capture
    // queue.
    std::atomic<bool> stopped{false};

    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    Damage damage = 0;
    int damage_event = 0, fixes_event = 0, rr_event = 0;
    bool changed = true;  // the next tick grabs
    int pointer_x = -1, pointer_y = -1;
    XFixesCursorImage* cursor = nullptr;
    std::vector<uint32_t> cursor_argb;
    // Empty when the stream has the monitor's own size; grab() and picture() decide by this
    // whether to scale.
    std::vector<uint8_t> scaled;
    bool have_picture = false;
    bool told_lost = false;
    uint64_t due_us = 0;

  private:
    void drain_events();
    bool grab(ScreenFrame* f);
    void compose(BgraView view);
    PixelBuffer picture();
};

// Also cleans up after an open() that failed halfway, so each resource is tested for itself. After
// a lost connection the server's objects are gone and no request is sent, but the local image and
// memory are still released. The address -1 is how shmat reports failure, so it is not detached.
Grabber::~Grabber() {
    if (cursor != nullptr) XFree(cursor);
    if (!conn.ok()) return;
    if (damage != 0 && !conn.lost()) XDamageDestroy(conn.dpy(), damage);
    if (image != nullptr) {
        if (!conn.lost()) XShmDetach(conn.dpy(), &shm);
        XDestroyImage(image);
    }
    if (shm.shmaddr != nullptr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
}

bool Grabber::open(std::string* why) {
    if (!conn.ok()) {
        *why = "cannot open the display";
        return false;
    }
    Display* d = conn.dpy();
    if (std::string p = x11_capture_problem(d); !p.empty()) {
        *why = p;
        return false;
    }
    const ScreenRect& r = config.display.bounds;
    image =
        XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)),
                        ZPixmap, nullptr, &shm, r.width, r.height);
    // A display of depth 24 can also pack its pixels into 3 bytes, while the composing and scaling
    // below count on 4.
    if (image == nullptr || image->bits_per_pixel != 32) {
        *why = "no shared-memory image of the display";
        return false;
    }
    // Sized by the line length Xlib chose, which may include padding. A 1920 by 1080 monitor with
    // lines of 7680 bytes needs 8294400 bytes.
    shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * r.height, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        *why = "no shared memory segment";
        return false;
    }
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    const bool attached = shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm);
    // XShmAttach reports only that the request was made; a refusal, as from a server on another
    // machine, arrives later as an error. Waiting for it here also means the server has attached
    // before the segment is marked for removal.
    const int error = conn.sync_error();
    shmctl(shm.shmid, IPC_RMID, nullptr);  // goes with the last detach
    if (!attached || error != 0) {
        *why = "the display refused the shared memory";
        return false;
    }
    int error_base = 0;
    if (XDamageQueryExtension(d, &damage_event, &error_base)) {
        // This level reports once, when the damaged region stops being empty. No further event
        // comes until grab() empties the region again.
        damage = XDamageCreate(d, conn.root(), XDamageReportNonEmpty);
    }
    if (XFixesQueryExtension(d, &fixes_event, &error_base)) {
        XFixesSelectCursorInput(d, conn.root(), XFixesDisplayCursorNotifyMask);
    }
    if (XRRQueryExtension(d, &rr_event, &error_base)) {
        XRRSelectInput(d, conn.root(), RRScreenChangeNotifyMask);
    }
    if (config.width != r.width || config.height != r.height) {
        scaled.resize(size_t(config.width) * config.height * 4);
    }
    return conn.sync_error() == 0;
}

void Grabber::drain_events() {
    Display* d = conn.dpy();
    bool layout = false;
    while (!conn.lost() && XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (damage != 0 && e.type == damage_event + XDamageNotify) {
            changed = true;
        } else if (e.type == fixes_event + XFixesCursorNotify) {
            changed = true;
            if (cursor != nullptr) XFree(cursor);
            cursor = nullptr;
        } else if (e.type == rr_event + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&e);
            layout = true;
        }
    }
    // Told once after the loop, so a burst of layout events leads to one call.
    if (layout && cb.displays_changed) cb.displays_changed();
}

// Works in place on the shared image: windows and protected areas are handled first and the
// pointer is drawn last, so it stays on top. The next full grab overwrites the result, while idle
// frames show it again.
void Grabber::compose(BgraView view) {
    const ScreenRect& r = config.display.bounds;
    // Rectangles arrive in root coordinates, but the image starts at the monitor's corner. On a
    // monitor at x 1920, a window at x 2000 lands at 80.
    auto to_picture = [&](std::vector<ScreenRect> rects) {
        for (auto& x : rects) {
            x.x -= r.x;
            x.y -= r.y;
        }
        return rects;
    };
    if (config.own_windows_only) keep_only(view, to_picture(x11_windows_of(conn.dpy(), getpid())));
    if (config.protected_rects) black_out(view, to_picture(config.protected_rects()));
    // Fetched again only after a cursor event has dropped the old image, since asking costs a
    // round trip.
    if (cursor == nullptr) {
        cursor = XFixesGetCursorImage(conn.dpy());
        if (cursor != nullptr) {
            // Xlib hands each pixel in a long.
            cursor_argb.assign(cursor->pixels,
                               cursor->pixels + size_t(cursor->width) * cursor->height);
        }
    }
    if (cursor != nullptr) {
        // The image hangs from its hot spot: with the pointer at x 2000, a hot spot of 4 and a
        // monitor at 1920, drawing starts at 76.
        draw_pointer(view, cursor_argb.data(), cursor->width, cursor->height,
                     pointer_x - cursor->xhot - r.x, pointer_y - cursor->yhot - r.y);
    }
}

// The planes point into the shared image or the scaled buffer and own nothing, so the content
// holds only until the next grab writes there.
PixelBuffer Grabber::picture() {
    PixelBuffer p;
    p.format = PixelFormat::kBgra;
    p.width = config.width;
    p.height = config.height;
    if (scaled.empty()) {
        p.planes[0] = reinterpret_cast<const uint8_t*>(image->data);
        p.strides[0] = image->bytes_per_line;
    } else {
        p.planes[0] = scaled.data();
        p.strides[0] = config.width * 4;
    }
    return p;
}

bool Grabber::grab(ScreenFrame* f) {
    Display* d = conn.dpy();
    Window root_return, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    if (XQueryPointer(d, conn.root(), &root_return, &child, &x, &y, &wx, &wy, &mask) &&
        (x != pointer_x || y != pointer_y)) {
        pointer_x = x;
        pointer_y = y;
        changed = true;
    }
    // Nothing new to show: the last picture goes out again as idle, without reading the screen.
    if (!changed && have_picture) {
        f->status = FrameStatus::kIdle;
        f->picture = picture();
        return true;
    }
    f->capture_us = base::SystemClock::instance().now_us();
    // Cleared before the screen is read, so that drawing which happens during the read raises a
    // new event. Clearing afterwards would lose that change.
    if (damage != 0) XDamageSubtract(d, damage, None, None);
    const ScreenRect& r = config.display.bounds;
    // This fails, for instance, when the screen has shrunk and the monitor's rectangle no longer
    // fits. The changed flag stays up, so the next tick tries again.
    if (!XShmGetImage(d, conn.root(), image, r.x, r.y, AllPlanes) || conn.sync_error() != 0) {
        return false;
    }
    compose({reinterpret_cast<uint8_t*>(image->data), r.width, r.height, image->bytes_per_line});
    if (!scaled.empty()) {
        libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line,
                          r.width, r.height, scaled.data(), config.width * 4, config.width,
                          config.height, libyuv::kFilterBox);
    }
    changed = false;
    have_picture = true;
    f->status = FrameStatus::kComplete;
    f->picture = picture();
    return true;
}

void Grabber::tick(const std::shared_ptr<Grabber>& self) {
    if (stopped) return;
    ScreenFrame f;
    drain_events();
    const bool ok = !conn.lost() && grab(&f);
    if (conn.lost()) {
        // Returning without posting another tick ends the chain here, so the owner hears of the
        // loss once.
        if (!told_lost && cb.stopped) cb.stopped("the X display connection was lost");
        told_lost = true;
        return;
    }
    // Asked again because the stream may have been dropped while the grab was running.
    if (ok && !stopped && cb.frame) cb.frame(f);
    const uint64_t now = base::SystemClock::instance().now_us();
    // Counts from the due time, not from the end of the work, so the time a grab takes does not
    // add up. Due at 1000000 and done at 1005000, the next tick is due at 1016667, after a wait of
    // 11667. Done at 1030000, it is due at once and missed ticks are not made up. The maximum also
    // keeps the unsigned subtraction below from wrapping.
    due_us = std::max(due_us + kTickUs, now);
    if (auto q = queue.lock()) q->post_after(due_us - now, [self] { self->tick(self); });
}

class X11Stream final : public ScreenStream {
  public:
    explicit X11Stream(std::shared_ptr<Grabber> g) : g_(std::move(g)) {}
    // Only sets the flag and does not wait: a running tick finishes, and a queued one keeps the
    // Grabber alive until it has seen the flag.
    ~X11Stream() override { g_->stopped = true; }
    X11Stream(const X11Stream&) = delete;
    X11Stream& operator=(const X11Stream&) = delete;

  private:
    std::shared_ptr<Grabber> g_;
};

class X11ScreenSource final : public ScreenSource {
  public:
    explicit X11ScreenSource(std::string display) : display_(std::move(display)) {}

    bool displays(std::vector<DisplayInfo>* out, std::string* why) override {
        std::lock_guard hold(mu_);
        X11Connection* c = connection();
        if (c == nullptr) {
            *why = "cannot open the display " + x11_display_name(display_);
            return false;
        }
        if (std::string p = x11_capture_problem(c->dpy()); !p.empty()) {
            *why = p;
            return false;
        }
        *out = x11_monitors(c->dpy());
        return !c->lost();
    }

    bool own_windows_present() override {
        std::lock_guard hold(mu_);
        X11Connection* c = connection();
        return c != nullptr && !x11_windows_of(c->dpy(), getpid()).empty();
    }

    std::unique_ptr<ScreenStream> start(const StreamConfig& config,
                                        std::shared_ptr<SerialQueue> queue,
                                        StreamCallbacks callbacks, std::string* why) override {
        auto g = std::make_shared<Grabber>(display_, config, std::move(callbacks));
        if (!g->open(why)) return nullptr;
        // Set before the first tick is posted, since tick() needs it to post the next one.
        g->queue = queue;
        queue->post([g] { g->tick(g); });
        return std::make_unique<X11Stream>(g);
    }

    bool can_capture() override {
        std::lock_guard hold(mu_);
        X11Connection* c = connection();
        return c != nullptr && x11_capture_problem(c->dpy()).empty() && !c->lost();
    }

  private:
    // The connection for questions; a new one after the display was lost.
    X11Connection* connection() {
        // Callers hold mu_ for as long as they use the returned pointer, because the next call may
        // replace the connection behind it.
        if (!conn_ || conn_->lost()) conn_ = std::make_unique<X11Connection>(display_);
        return conn_->ok() ? conn_.get() : nullptr;
    }

    std::string display_;
    std::mutex mu_;
    std::unique_ptr<X11Connection> conn_;
};

}  // namespace

std::shared_ptr<ScreenSource> make_x11_screen_source(const std::string& display) {
    return std::make_shared<X11ScreenSource>(display);
}

bool x11_can_capture(const std::string& display) {
    X11Connection c(display);
    return c.ok() && x11_capture_problem(c.dpy()).empty();
}

}  // namespace platform
