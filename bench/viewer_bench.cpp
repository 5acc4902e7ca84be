// The viewer's picture path under a private X server: pre-encoded moving 1080p frames sent at 60 a
// second from a host endpoint on loopback to a viewer context with the GTK view, in a window of
// 1920x1080 and of 1600x900. Per frame: receive (the endpoint's video callback) to ready (the view
// is handed the picture), to painted (the X server's window shows it: a one-pixel read of the
// picture's marker after each hand-over and each paint of the frame clock), and the main thread's
// time (wall, in the viewer's jobs and the paints; and CPU) per painted frame; the share of frames
// painted from a second after the first picture showed. Measured in the same run: the bare path (a
// decoder session's decode to BGRA plus the same box scaling), libavcodec's decode alone, one frame
// copy, and the floor of this X server: a bare program that decodes the same stream with
// libavcodec, converts with libyuv and puts each picture into a window of its own with
// XShmPutImage, at the same 60 frames a second.
//
// Not a Google Benchmark: one trial per window, real time. Usage: viewer_bench [seconds per trial]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <sodium.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "desk/linux_viewer.h"
#include "desk/picture_ops.h"
#include "desk/vtd.h"
#include "desk/vte.h"
#include "desk/zv.h"
#include "ep.h"
#include "loopback_session.h"
#include "own_session.h"
#include "platform/glib_executor.h"
#include "platform/gtk_view_widget.h"
#include "platform/linux_video.h"
#include "session.h"
#include "support/desktop_picture.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080, kFrames = 60, kKbps = 20000;
constexpr int kMarker = 64;  // a flat block whose grey level names the frame

double now_ms() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The pictures' Annex B stream: a key frame first, so that looping over it starts over cleanly.
std::vector<std::vector<uint8_t>> encode_stream() {
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> unit;
    auto keep = [](void* u, const uint8_t* d, size_t n, int, uint32_t, uint64_t) {
        static_cast<std::vector<uint8_t>*>(u)->assign(d, d + n);
    };
    desk::vte* enc = desk::vte_new(platform::linux_video_backend(), kW, kH, 60, kKbps, keep, &unit);
    test_support::DesktopPicture pic(kW, kH);
    for (int i = 0; i < kFrames; ++i) {
        pic.draw(i);
        std::vector<uint8_t> px(pic.data(), pic.data() + size_t(pic.stride()) * kH);
        for (int y = 0; y < kMarker; ++y)
            std::memset(&px[size_t(y) * size_t(pic.stride())], 8 + 4 * i, kMarker * 4);
        platform::PixelBuffer in{.format = platform::PixelFormat::kBgra, .width = kW, .height = kH};
        in.planes[0] = px.data();
        in.strides[0] = pic.stride();
        if (desk::vte_encode(enc, in, uint32_t(i + 1), 0, i == 0) == 0) units.push_back(unit);
    }
    desk::vte_free(enc);
    return units;
}

int marker_of_grey(int v) {
    return std::clamp((v - 8 + 2) / 4, 0, kFrames - 1);
}

int marker_of(const platform::Picture& p) {
    return marker_of_grey(p.bgra[(size_t(20) * size_t(p.stride)) + 20 * 4]);
}

// What a trial saw; the engine thread, the main thread and the sender write it.
struct Trial {
    std::mutex mu;
    double received[kFrames] = {};  // by marker: when that picture's frame came
    double counted[kFrames] = {};   // by marker: the receive time already counted as painted
    std::vector<double> to_ready, to_painted;
    double paint_start = 0;
    std::vector<double> paint_ms;
    // Counting starts a second after the first picture showed: by then the viewer has stopped
    // asking for a key frame, which this stream only has once a second.
    std::atomic<double> warm_from{0};
    std::atomic<uint64_t> sent{0};
    uint64_t painted = 0;
    double cpu_start = 0, probe_cpu = 0;
    double busy = 0;  // wall time in the viewer's main-thread jobs and paints, once counting
    Display* dpy = nullptr;
    Window xid = 0;
    zn_on_video inner_video = nullptr;
};
Trial* g_trial = nullptr;

bool counting(const Trial& t) {
    const double from = t.warm_from;
    return from > 0 && now_ms() >= from;
}

// Which picture the window shows: one pixel of the marker, read back from the X server after
// everything asked of it so far. The first picture starts the count.
void probe(Trial& t) {
    const double cpu = thread_cpu_ms(), start = now_ms();
    XImage* im = XGetImage(t.dpy, t.xid, 20, 20, 1, 1, AllPlanes, ZPixmap);
    const double at = now_ms();
    if (im != nullptr) {
        const int m = marker_of_grey(int(XGetPixel(im, 0, 0) & 0xff));
        XDestroyImage(im);
        std::lock_guard lock(t.mu);
        const double r = t.received[m];
        if (r > 0 && r != t.counted[m]) {
            t.counted[m] = r;
            if (t.warm_from == 0) {
                t.warm_from = at + 1000;
            } else if (r >= t.warm_from) {
                t.to_painted.push_back(at - r);
                ++t.painted;
            }
        }
    }
    if (!counting(t)) return;
    t.probe_cpu += thread_cpu_ms() - cpu;
    t.busy -= now_ms() - start;
}

void on_video(void* user, const VideoFrame* f) {
    {
        std::lock_guard lock(g_trial->mu);
        g_trial->received[(f->frame_id - 1) % kFrames] = now_ms();
    }
    g_trial->inner_video(user, f);
}

// The GTK view, noting when it is handed each picture.
class TimedWidget final : public platform::ViewWidget {
  public:
    explicit TimedWidget(std::unique_ptr<platform::ViewWidget> w) : w_(std::move(w)) {}
    void set_contents(std::shared_ptr<const platform::Picture> p) override {
        {
            std::lock_guard lock(g_trial->mu);
            const double r = g_trial->received[marker_of(*p)];
            if (counting(*g_trial) && r >= g_trial->warm_from)
                g_trial->to_ready.push_back(now_ms() - r);
        }
        w_->set_contents(std::move(p));
        probe(*g_trial);
    }
    void set_events(platform::ViewWidgetEvents* e) override { w_->set_events(e); }
    void attach(void* window) override { w_->attach(window); }
    void detach() override { w_->detach(); }
    void* window() const override { return w_->window(); }
    platform::Size content_size() const override { return w_->content_size(); }
    double scale_factor() const override { return w_->scale_factor(); }
    void set_frame(platform::Rect f) override { w_->set_frame(f); }
    void set_visible(bool v) override { w_->set_visible(v); }
    bool visible() const override { return w_->visible(); }
    void set_placement(platform::Rect r, platform::PictureFilter f) override {
        w_->set_placement(r, f);
    }
    void set_shape(const platform::ShapePath* p) override { w_->set_shape(p); }
    void set_opacity(double o) override { w_->set_opacity(o); }
    void set_input_holes(const std::vector<platform::Rect>& h, bool all) override {
        w_->set_input_holes(h, all);
    }
    void set_cursor_rects(const std::vector<platform::Rect>& r,
                          std::shared_ptr<const platform::CursorImage> c) override {
        w_->set_cursor_rects(r, std::move(c));
    }
    bool has_focus() const override { return w_->has_focus(); }
    void take_focus() override { w_->take_focus(); }
    void give_focus_away() override { w_->give_focus_away(); }
    bool window_active() const override { return w_->window_active(); }

  private:
    std::unique_ptr<platform::ViewWidget> w_;
};

// The GLib executor with the main thread's wall time in hopped jobs counted.
class TimedExecutor final : public platform::Executor {
  public:
    std::shared_ptr<platform::SerialQueue> make_queue(std::string l) override {
        return inner.make_queue(std::move(l));
    }
    void post_main(platform::Job job) override { inner.post_main(timed(std::move(job))); }
    void post_main_after(uint64_t d, platform::Job job) override {
        inner.post_main_after(d, timed(std::move(job)));
    }
    bool on_main_thread() const override { return inner.on_main_thread(); }
    const platform::Clock& clock() const override { return inner.clock(); }
    platform::GlibExecutor inner;

  private:
    static platform::Job timed(platform::Job job) {
        return [job = std::move(job)] {
            const double t = now_ms();
            job();
            if (counting(*g_trial)) g_trial->busy += now_ms() - t;
        };
    }
};

void on_paint(GdkFrameClock*, gpointer) {
    g_trial->paint_start = now_ms();
}

void after_paint(GdkFrameClock*, gpointer) {
    Trial& t = *g_trial;
    const double ms = now_ms() - t.paint_start;
    t.paint_ms.push_back(ms);
    if (counting(t)) t.busy += ms;
    probe(t);
}

void send_stream(zn_ep* host, const std::vector<std::vector<uint8_t>>& units, double seconds,
                 Trial& t) {
    const auto every = std::chrono::microseconds(16'667);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const uint64_t session = zn_ep_video_epoch(host);
    uint32_t id = 1;
    for (auto at = Clock::now(); at < end; at += every, ++id) {
        std::this_thread::sleep_until(at);
        const auto& u = units[(id - 1) % units.size()];
        const uint8_t key = (id - 1) % units.size() == 0 ? 1 : 0;
        if (zn_ep_send_video_in_session(host, session, u.data(), u.size(), id, key, 0,
                                        zn_now_us()) == 0 &&
            counting(t))
            ++t.sent;
    }
}

struct Result {
    double ready_p50 = 0, painted_p50 = 0, main_ms = 0, main_cpu_ms = 0, painted_share = 0;
};

Result trial(int w, int h, double seconds, const std::vector<std::vector<uint8_t>>& units,
             const std::string& dir) {
    Trial t;
    g_trial = &t;
    TimedExecutor executor;
    desk::ViewerPlatform p = desk::linux_viewer_platform(executor);
    p.view_widget = [] { return std::make_unique<TimedWidget>(platform::make_gtk_view_widget()); };
    p.start_endpoint = [&t](const EndpointConfig& c) {
        EndpointConfig mine = c;
        t.inner_video = c.on_video;
        mine.on_video = on_video;
        mine.idle_timeout_ms = -1;
        return zn_ep_start(&mine);
    };
    desk::zv_use_platform(p);
    EndpointConfig hc{};
    hc.role = ZN_ROLE_HOST;
    const std::string host_dir = dir + "/host", viewer_dir = dir + "/viewer";
    hc.state_dir = host_dir.c_str();
    hc.idle_timeout_ms = -1;
    zn_ep* host = zn_ep_start(&hc);
    ViewerConfig vc{};
    vc.state_dir = viewer_dir.c_str();
    zv* v = zv_new(&vc);
    if (host == nullptr || v == nullptr) {
        std::fprintf(stderr, "viewer_bench: the endpoints did not start\n");
        std::exit(1);
    }
    zn::SessionKeys keys{};
    randombytes_buf(&keys, sizeof keys);
    bench::bring_up(host, zv_ep(v)->bound_port, keys);
    bench::bring_up(zv_ep(v), host->bound_port, keys);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    gtk_widget_show_all(window);
    zv_show(v, window, 0, 0, w, h);
    while (!gtk_widget_get_mapped(window)) gtk_main_iteration();
    t.dpy = gdk_x11_display_get_xdisplay(gtk_widget_get_display(window));
    t.xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    g_signal_connect(clock, "paint", G_CALLBACK(on_paint), nullptr);
    g_signal_connect_after(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        send_stream(host, units, seconds, t);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    while (!done) {
        g_main_context_iteration(nullptr, TRUE);
        if (t.cpu_start == 0 && counting(t)) t.cpu_start = thread_cpu_ms();
    }
    const double main_cpu = thread_cpu_ms() - t.cpu_start - t.probe_cpu;
    sender.join();
    zv_close(v);
    zv_free_checked(v);
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    zn_ep_stop_checked(host);
    const double share = 100.0 * double(t.painted) / double(std::max<uint64_t>(1, t.sent));
    const double frames = double(std::max<uint64_t>(1, t.painted));
    const double main_ms = t.busy / frames, main_cpu_ms = main_cpu / frames;
    std::printf(
        "%4dx%-4d | sent %4llu handed over %4zu painted %4llu (%3.0f %%) | receive->ready p50 "
        "%6.2f p99 %6.2f "
        "| ->painted p50 %6.2f p99 %6.2f | main thread a frame %5.2f ms (CPU %5.2f ms) | frame "
        "clock paints %zu, p50 %.2f ms\n",
        w, h, (unsigned long long)t.sent.load(), t.to_ready.size(), (unsigned long long)t.painted,
        share, pct(t.to_ready, 0.5), pct(t.to_ready, 0.99), pct(t.to_painted, 0.5),
        pct(t.to_painted, 0.99), main_ms, main_cpu_ms, t.paint_ms.size(), pct(t.paint_ms, 0.5));
    std::fflush(stdout);
    g_trial = nullptr;
    return {pct(t.to_ready, 0.5), pct(t.to_painted, 0.5), main_ms, main_cpu_ms, share};
}

// Per-frame times of a decoder session decoding to BGRA, plus the box scaling to w x h.
// Paced: one frame every 1/60 s, as they come in the trials; else back to back.
std::vector<double> bare_path(const std::vector<std::vector<uint8_t>>& units, int w, int h,
                              bool paced = false) {
    platform::Picture scaled;
    scaled.width = w;
    scaled.height = h;
    scaled.stride = w * 4;
    scaled.bgra.resize(size_t(w) * size_t(h) * 4);
    struct Out {
        std::shared_ptr<const platform::Picture> pic;
    } out;
    auto keep = [](void* u, const std::shared_ptr<const platform::Picture>& p, uint32_t) {
        static_cast<Out*>(u)->pic = p;
    };
    desk::vtd* d = desk::vtd_new(platform::linux_video_backend(), keep, &out);
    std::vector<double> ms;
    auto at = Clock::now();
    for (size_t i = 0; i < units.size() * 3; ++i, at += std::chrono::microseconds(16'667)) {
        if (paced) std::this_thread::sleep_until(at);
        const auto& u = units[i % units.size()];
        const double t = now_ms();
        if (desk::vtd_decode(d, u.data(), u.size(), uint32_t(i + 1)) == 0 && (w != kW || h != kH))
            desk::scale_box(*out.pic, scaled);
        ms.push_back(now_ms() - t);
    }
    desk::vtd_free(d);
    return ms;
}

// libavcodec's H.264 decoder on one thread, each picture out as soon as it is decoded.
AVCodecContext* open_decoder() {
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, ctx->codec, nullptr);
    return ctx;
}

// libavcodec's own decode of the same stream, without any conversion.
std::vector<double> libavcodec_decode(const std::vector<std::vector<uint8_t>>& units) {
    AVCodecContext* ctx = open_decoder();
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> ms;
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < units.size() * 3; ++i) {
        const auto& u = units[i % units.size()];
        buf.assign(u.begin(), u.end());
        buf.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = buf.data();
        pkt->size = int(u.size());
        const double t = now_ms();
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
        ms.push_back(now_ms() - t);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ms;
}

// The floor of this X server: a bare program with a window of w x h of its own. Each frame, at 60
// a second: libavcodec's decode, libyuv's conversion to BGRA (and box scaling when the window is
// smaller), XShmPutImage and a round trip for the server to have put it. Per frame: the time from
// the frame's moment to the put done.
std::vector<double> bare_shm(const std::vector<std::vector<uint8_t>>& units, int w, int h,
                             double seconds) {
    std::vector<double> ms;
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr || !XShmQueryExtension(dpy)) return ms;
    const int screen = DefaultScreen(dpy);
    const Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(w),
                                           unsigned(h), 0, 0, BlackPixel(dpy, screen));
    XSelectInput(dpy, win, StructureNotifyMask);
    XMapWindow(dpy, win);
    for (XEvent e; XNextEvent(dpy, &e) == 0 && e.type != MapNotify;) {
    }
    XShmSegmentInfo shm{};
    XImage* image =
        XShmCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)),
                        ZPixmap, nullptr, &shm, unsigned(w), unsigned(h));
    shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    const GC gc = XCreateGC(dpy, win, 0, nullptr);

    AVCodecContext* ctx = open_decoder();
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> full(size_t(kW) * kH * 4), buf;
    const auto every = std::chrono::microseconds(16'667);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    size_t i = 0;
    for (auto at = Clock::now(); at < end; at += every, ++i) {
        std::this_thread::sleep_until(at);
        const double t = now_ms();
        const auto& u = units[i % units.size()];
        buf.assign(u.begin(), u.end());
        buf.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = buf.data();
        pkt->size = int(u.size());
        avcodec_send_packet(ctx, pkt);
        bool put = false;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const bool scaled = w != frame->width || h != frame->height;
            uint8_t* to = scaled ? full.data() : reinterpret_cast<uint8_t*>(image->data);
            const int to_stride = scaled ? kW * 4 : image->bytes_per_line;
            libyuv::I420ToARGBMatrix(frame->data[0], frame->linesize[0], frame->data[1],
                                     frame->linesize[1], frame->data[2], frame->linesize[2], to,
                                     to_stride, &libyuv::kYuvI601Constants, frame->width,
                                     frame->height);
            if (scaled)
                libyuv::ARGBScale(full.data(), kW * 4, frame->width, frame->height,
                                  reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line, w,
                                  h, libyuv::kFilterBox);
            av_frame_unref(frame);
            put = true;
        }
        if (!put) continue;
        XShmPutImage(dpy, win, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
        XSync(dpy, False);
        if (i >= units.size()) ms.push_back(now_ms() - t);  // from the second key frame on
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    XShmDetach(dpy, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return ms;
}

// The pipeline's own steps on a 1080p picture: box scaling to 1600x900, smoothing of weight 8.
std::pair<double, double> step_p50s() {
    auto picture = [](int w, int h) {
        platform::Picture p;
        p.width = w;
        p.height = h;
        p.stride = w * 4;
        p.bgra.resize(size_t(w) * size_t(h) * 4);
        return p;
    };
    platform::Picture src = picture(kW, kH), scaled = picture(1600, 900), smooth = picture(kW, kH);
    test_support::DesktopPicture d(kW, kH);
    d.draw(0);
    std::memcpy(src.bgra.data(), d.data(), src.bgra.size());
    std::vector<double> a, b;
    for (int i = 0; i < 60; ++i) {
        double t = now_ms();
        desk::scale_box(src, scaled);
        a.push_back(now_ms() - t);
        t = now_ms();
        desk::smooth_picture(src, smooth, 8);
        b.push_back(now_ms() - t);
    }
    return {pct(a, 0.5), pct(b, 0.5)};
}

// One frame copied from pictures that are not in the cache, as a decoded picture is not.
double copy_p50() {
    std::vector<std::vector<uint8_t>> from(8, std::vector<uint8_t>(size_t(kW) * kH * 4, 1));
    std::vector<uint8_t> to(from[0].size());
    std::vector<double> ms;
    for (size_t i = 0; i < 200; ++i) {
        const double t = now_ms();
        std::memcpy(to.data(), from[i % from.size()].data(), to.size());
        ms.push_back(now_ms() - t);
        from[i % from.size()][i] = to[i + 1];
    }
    return pct(ms, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    // GTK wants a session bus; its accessibility bridge, which would add its own work to every
    // paint measured here, stays out.
    bench::own_session(argv, bench::Needs::bus);
    setenv("NO_AT_BRIDGE", "1", 1);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    test_support::XvfbServer x({.width = 1920, .height = 1080});
    if (!x.ok()) {
        std::fprintf(stderr, "viewer_bench: %s\n", x.error().c_str());
        return 1;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    if (sodium_init() < 0 || !gtk_init_check(nullptr, nullptr)) return 1;
    test_support::TempDir dir("viewer-bench");
    const auto units = encode_stream();
    const double copy = copy_p50();
    const double decode_only = pct(libavcodec_decode(units), 0.5);
    const double bare_full = pct(bare_path(units, kW, kH), 0.5);
    const double bare_scaled = pct(bare_path(units, 1600, 900), 0.5);
    const double paced_full = pct(bare_path(units, kW, kH, true), 0.5);
    const double paced_scaled = pct(bare_path(units, 1600, 900, true), 0.5);
    const auto [scale_ms, smooth_ms] = step_p50s();
    std::printf("steps: box scaling 1920x1080 to 1600x900 %.2f ms | smoothing 1920x1080 %.2f ms\n",
                scale_ms, smooth_ms);
    std::printf(
        "baselines: frame copy %.2f ms | libavcodec decode %.2f ms | decode to BGRA %.2f ms "
        "(%.2fx) | decode to BGRA and scale to 1600x900 %.2f ms\n",
        copy, decode_only, bare_full, bare_full / decode_only, bare_scaled);
    const double shm_full = pct(bare_shm(units, kW, kH, seconds), 0.5);
    const double shm_scaled = pct(bare_shm(units, 1600, 900, seconds), 0.5);
    std::printf("bare XShm program: receive->painted p50 1920x1080 %.2f ms | 1600x900 %.2f ms\n",
                shm_full, shm_scaled);
    const Result full = trial(1920, 1080, seconds, units, dir.path());
    const Result scaled = trial(1600, 900, seconds, units, dir.path());
    for (const auto& [name, r, bare, paced, shm] :
         {std::tuple{"1920x1080", full, bare_full, paced_full, shm_full},
          std::tuple{"1600x900", scaled, bare_scaled, paced_scaled, shm_scaled}}) {
        std::printf(
            "painting %-9s | %.1f %% of frames painted (goal >= 98 %%) | receive->painted p50 "
            "%.2f ms, bare XShm program %.2f ms: %+.2f ms (goal <= +8 ms) | main thread %.2f ms "
            "a frame (CPU %.2f ms), %.2fx a frame copy (goal <= 3x)\n",
            name, r.painted_share, r.painted_p50, shm, r.painted_p50 - shm, r.main_ms,
            r.main_cpu_ms, r.main_ms / copy);
        std::printf(
            "decoding %-9s | receive->ready p50 %.2f ms, bare decode to BGRA %.2f ms back to back: "
            "%.2fx (goal <= 1.2x); %.2f ms at 60 a second: %.2fx\n",
            name, r.ready_p50, bare, r.ready_p50 / bare, paced, r.ready_p50 / paced);
    }
    return 0;
}
