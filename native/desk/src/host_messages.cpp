// The host's handling of the viewer's control messages and file offers: the answers, the
// wallpaper, files dropped on the picture and dragged out of it.
#include <sys/stat.h>

#include "desk/host_control.h"
#include "host_capture.h"
#include "host_parts.h"
#include "host_shared.h"
#include "platform/test_switches.h"
#include "platform/uri_list.h"
#include "zh_state.h"

namespace desk {
namespace {

using Act = HostControl::Act;

void send_wallpaper(zh* h) {
    const auto picture = host_wallpaper().for_viewer();
    if (picture) zn_ep_send_blob(h->ep, 2, picture->data(), picture->size());
}

void video(zh* h, bool paused) {
    if (h->video_paused.exchange(paused ? 1 : 0) == (paused ? 1 : 0)) return;
    host_log(h, "video", "%s",
             paused ? "the viewer's app is in the background: no picture, the sound goes on"
                    : "the viewer's app is back: the picture again, a key frame first");
    if (!paused) h->key_frame_wanted = 1;
}

void display(zh* h, int32_t n) {
    h->display_index = n;
    h->key_frame_wanted = 1;
    host_main(h, [](zh* x) {
        x->capture->stop();
        if (x->capture_on) x->capture->start_with_width(x, x->config.capture_width);
    });
}

void agent(zh* h, const std::string& name) {
    ah_outbox out;
    bool changed;
    {
        std::lock_guard hold(h->agent_lock);
        changed = ah_control(&h->agent, name.c_str(), &out) == 1;
    }
    agent_send(h, &out);
    if (changed) agent_changed(h);
}

// The local folder a document URL names, when it is one.
std::optional<std::string> folder_of(const std::string& url) {
    auto path = platform::file_uri_path(url);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

// Where files dropped at a point of the screen go: the test switch's folder, else the folder the
// element there shows, else the Desktop.
std::optional<std::string> drop_folder(zh* h, Point p) {
    if (platform::test_switch_given("ZENTRA_DROP_DIR"))
        return std::string(platform::test_switch("ZENTRA_DROP_DIR"));
    std::optional<platform::ElementAt> element;
    if (h->platform.accessibility) {
        element = h->platform.accessibility->element_at(int(p.x), int(p.y), 1000);
    }
    std::optional<std::string> folder = element ? folder_of(element->document_url) : std::nullopt;
    host_log(h, "clip", "files dropped on the picture go %s",
             folder ? "into the folder there" : "onto the desktop");
    if (!folder && h->platform.facts) folder = h->platform.facts->desktop_folder();
    return folder;
}

void drop(zh* h, Point p, uint32_t offer) {
    if (!h->capture_on) return;
    const auto folder = drop_folder(h, p);
    const int rc = folder ? zn_fx_save(h->ep, offer, folder->c_str(), nullptr, nullptr) : -1;
    if (rc <= 0) host_log(h, "clip", "files dropped on the picture are not taken (%d)", rc);
}

// The drag selection of the host's desktop, made on the main thread when first needed.
platform::Clipboard* drag_board(zh* h) {
    if (!h->drag_board && h->platform.clipboard) {
        const char* name = platform::test_switch_given("ZENTRA_DRAG_PASTEBOARD")
                               ? platform::test_switch("ZENTRA_DRAG_PASTEBOARD")
                               : "XdndSelection";
        h->drag_board = h->platform.clipboard(name);
    }
    return h->drag_board.get();
}

// After "drag-out" "1": files dragged here since the left button went down are offered to the
// viewer, which carries the drag on.
void drag_out(zh* h) {
    if (!h->capture_on || !h->input.held[1] || h->clipboard_off) return;
    // The read's answer comes later on the main thread: it acts only within this session.
    auto offer = std::make_shared<platform::Job>();
    host_main(h, [offer](zh* x) {
        platform::Clipboard* board = drag_board(x);
        if (board == nullptr) return;
        const int64_t count = board->change_count();
        const bool moved = count != x->drag_change_count;
        x->drag_change_count = count;
        if (!moved) return;
        std::shared_ptr<std::vector<std::string>> paths =
            std::make_shared<std::vector<std::string>>();
        *offer = host_job(x->owner, [paths](zh* y) {
            std::vector<const char*> list;
            for (const auto& p : *paths) list.push_back(p.c_str());
            if (clip_fx_files(y->ep, list.data(), int(list.size()), 3, 0, 0, nullptr, nullptr) ==
                0) {
                y->drag_out = 1;
            }
        });
        board->read(true, [offer, paths](std::optional<platform::ClipContents> got) {
            if (!got || got->files.empty()) return;
            for (const auto& f : got->files) paths->push_back(f.path);
            (*offer)();
        });
    });
}

}  // namespace

void on_control(zh* h, const char* name, const char* value) {
    const HostControl c = host_control(name, value, h->input_off != 0, h->display_index);
    switch (c.act) {
        case Act::none:
            return;
        case Act::drag_out:
            return host_async(h, *h->drop_queue, [](zh* x) { drag_out(x); });
        case Act::drag_taken:
            return drag_taken(h);
        case Act::drag_in:
            if (h->fx_live)
                host_log(h, "clip", "test: the viewer's drag left the picture (%s)",
                         c.text.c_str());
            return;
        case Act::agent:
            return agent(h, c.text);
        case Act::field:
            return host_async(h, *h->field_queue, [id = c.text](zh* x) { field_ask(x, id); });
        case Act::inspect:
            return host_async(h, *h->field_queue, [v = c.text](zh* x) { inspect_ask(x, v); });
        case Act::clip_ask:
            return clip_ask(h->clip);
        case Act::wallpaper:
            return send_wallpaper(h);
        case Act::ctrl_alt_del:
            return zn_ep_send_control(h->ep, "ctrl-alt-del", "cannot");
        case Act::perms:
            send_perms(h);
            return send_identity(h);
        case Act::layout:
            return select_layout(h, c.text);
        case Act::layout_set:
            return layout_ask(h, c.text, c.id);
        case Act::video:
            return video(h, c.paused);
        case Act::display:
            return display(h, c.number);
    }
}

void on_fx_offer(zh* h, const zn_fx_offer_info* offer) {
    if (h->clipboard_off || offer == nullptr) return;
    switch (offer->how) {
        case 1:
            return clip_fx_put(h->clip, offer, nullptr, nullptr);
        case 2: {
            const Point p = to_screen(h, offer->x, offer->y);
            return host_async(h, *h->drop_queue,
                              [p, id = offer->offer_id](zh* x) { drop(x, p, id); });
        }
        case 4:
            if (h->fx_live) {
                host_log(h, "clip", "test: files dragged over the picture: %u at %u,%u",
                         offer->thing_count, offer->x, offer->y);
            }
            return;
        default:
            return;
    }
}

void note_drag_pasteboard(zh* h) {
    host_main(h, [](zh* x) {
        if (platform::Clipboard* board = drag_board(x))
            x->drag_change_count = board->change_count();
    });
}

}  // namespace desk

extern "C" size_t zh_own_wallpaper(uint8_t* buffer, size_t capacity) {
    return desk::host_wallpaper().own(buffer, capacity);
}
