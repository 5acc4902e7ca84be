// Drag and drop on the picture: local files dropped onto it are offered to the host (live, with
// the host's pointer following the drag, when the host can); a left-button drag pulled out of the
// picture tells the host, whose answering offer becomes a local drag.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desk/viewer_json.h"
#include "zv_context.h"
#include "zv_input.h"
#include "zv_view.h"

namespace desk {
namespace {

constexpr int kHowDropped = 2;
constexpr int kHowDraggedOver = 4;

// Whether a drop at (x, y) would copy, and the remote pixel there.
bool drop_allowed(const ZVView& view, double x, double y, const std::vector<std::string>& paths,
                  int* rx, int* ry) {
    zv* v = view.session();
    if (v == nullptr || v->session_up.load() == 0 || v->clipboard_local.load() == 0 ||
        v->clipboard_host.load() == 0 || v->fx_live.load() == 0 || paths.empty())
        return false;
    zn_ep* ep = v->ep.load();
    if (ep == nullptr || zn_fx_peer(ep) == 0) return false;
    return view.remote_at(x, y, rx, ry);
}

int offer_paths(zv* v, const std::vector<std::string>& paths, int how, int x, int y, int* count,
                uint64_t* bytes) {
    std::vector<const char*> list;
    for (const std::string& p : paths) list.push_back(p.c_str());
    return clip_fx_files(v->ep.load(), list.data(), int(list.size()), how, x, y, count, bytes);
}

// up 0: the host's pointer carries the files to (x, y); up 1: they are dropped there.
void live_send(ZVView& view, bool up, int x, int y) {
    if (!up && x == view.live_x && y == view.live_y) return;
    view.live_x = x;
    view.live_y = y;
    InputEvent e{};
    e.type = up ? 1 : 0;
    e.x = uint32_t(x);
    e.y = uint32_t(y);
    e.button = 1;
    zv_input(view.session(), e);
}

void live_back(ZVView& view) {
    if (view.live_in && view.session() != nullptr)
        zn_ep_send_control(view.session()->ep.load(), "drag-in", "0");
    view.live_in = false;
}

// The saves of one drag out: each top saved by its exact name; every step a "transfer" event of
// kind "drag". The endpoint ends its saves before the context goes.
class DragSaver final : public platform::DragOutSaver,
                        public std::enable_shared_from_this<DragSaver> {
  public:
    DragSaver(zv* v, uint32_t offer, std::vector<DragTop> tops)
        : v_(v), offer_(offer), tops_(std::move(tops)) {}

    int start(size_t item, const std::string& path) override {
        zn_ep* ep = v_->ep.load();
        if (item >= tops_.size() || ep == nullptr) return -22;
        auto* hold = new std::shared_ptr<DragSaver>(shared_from_this());
        const int id =
            zn_fx_save_one(ep, offer_, tops_[item].name.c_str(), path.c_str(), on_save, hold);
        if (id <= 0) delete hold;
        return id;
    }
    bool wait(int save_id, uint64_t timeout_us) override {
        std::unique_lock lock(mu_);
        const auto ended = [&] { return codes_.count(save_id) != 0; };
        cv_.wait_for(lock, std::chrono::microseconds(timeout_us), ended);
        return ended() && codes_[save_id] == 1;
    }
    void cancel(int save_id) override {
        if (zn_ep* ep = v_->ep.load()) zn_fx_save_cancel(ep, save_id);
    }

  private:
    // On the save's thread; the last call (code not 0) lets go of the saver.
    static void on_save(void* user, int save_id, uint64_t got, uint64_t total, int code,
                        const char* path) {
        auto* hold = static_cast<std::shared_ptr<DragSaver>*>(user);
        DragSaver& s = **hold;
        zv_emit(s.v_, "transfer", save_json(save_id, got, total, code, "drag", path));
        if (code == 0) return;
        {
            std::lock_guard lock(s.mu_);
            s.codes_[save_id] = code;
        }
        s.cv_.notify_all();
        delete hold;
    }

    zv* v_;
    uint32_t offer_;
    std::vector<DragTop> tops_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, int> codes_;
};

}  // namespace

void drag_out_tops(ZVView& view, uint32_t offer_id, std::vector<DragTop> tops) {
    zv* v = view.session();
    std::erase_if(tops, [](const DragTop& t) { return t.name.empty(); });
    if (v == nullptr || !view.drag_out || (view.buttons & (1 << 1)) == 0 || !view.last_drag ||
        tops.empty())
        return;
    std::vector<platform::DragOutItem> items;
    for (const DragTop& t : tops) items.push_back({t.name, t.shown, t.folder});
    auto saver = std::make_shared<DragSaver>(v, offer_id, std::move(tops));
    if (!view.widget().begin_drag_out(view.last_drag_x, view.last_drag_y, std::move(items),
                                      std::move(saver)))
        return;
    zn_ep_send_control(v->ep.load(), "drag-taken", "1");
    view.buttons &= ~(1 << 1);  // the local drag owns the button now
    view.drag_out = false;
    view.last_drag = false;
}

bool ZVView::drag_over(double x, double y, const std::vector<std::string>& paths) {
    int rx = 0, ry = 0;
    if (!drop_allowed(*this, x, y, paths, &rx, &ry)) return false;
    zv* v = session();
    if (!live_in && v->fx_live.load() == 1 && v->view_only.load() == 0) {
        int count = 0;
        uint64_t bytes = 0;
        if (offer_paths(v, paths, kHowDraggedOver, rx, ry, &count, &bytes) == 0) {
            live_in = true;
            live_x = live_y = -1;
        }
    }
    if (live_in) live_send(*this, false, rx, ry);
    return true;
}

void ZVView::drag_gone() {
    live_back(*this);
}

bool ZVView::drop(double x, double y, const std::vector<std::string>& paths) {
    zv* v = session();
    int rx = 0, ry = 0;
    if (v == nullptr || !remote_at(x, y, &rx, &ry)) {
        live_back(*this);
        return false;
    }
    if (live_in) {
        live_send(*this, false, rx, ry);
        live_send(*this, true, rx, ry);
        live_in = false;
        return true;
    }
    int count = 0;
    uint64_t bytes = 0;
    const bool offered = drop_allowed(*this, x, y, paths, &rx, &ry) &&
                         offer_paths(v, paths, kHowDropped, rx, ry, &count, &bytes) == 0;
    zv_emit(v, "dropped",
            offered ? dropped_json(uint64_t(count), bytes) : "{\"error\":\"refused\"}");
    return offered;
}

// A left-button drag: the host hears when it leaves the picture and when it comes back.
void drag_out_check(ZVView& view, double x, double y) {
    zv* v = view.session();
    if (v == nullptr || (view.buttons & (1 << 1)) == 0 || v->session_up.load() == 0) return;
    view.last_drag = true;
    view.last_drag_x = x;
    view.last_drag_y = y;
    const bool outside = !contains(view.picture_rect(nullptr), x, y);
    if (outside == view.drag_out) return;
    view.drag_out = outside;
    zn_ep_send_control(v->ep.load(), "drag-out", outside ? "1" : "0");
}

}  // namespace desk
