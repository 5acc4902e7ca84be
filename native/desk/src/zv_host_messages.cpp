// What the host sends besides video and files: controls, clipboard texts, blobs and sound. Each
// control is acted on first and then always reaches the application's event callback.
#include <cstring>
#include <string_view>

#include "desk/cursor_blob.h"
#include "zv_context.h"
#include "zv_view.h"

namespace desk {
namespace {

constexpr int kBlobWallpaper = 2;
constexpr int kBlobCursor = 3;
constexpr int kBlobStillTiles = 4;
constexpr int kBlobTree = 6;

// Bit 0 of agent_word decides where the host's clipboard goes: into agent_clip while set, to the
// clipboard bridge otherwise.
bool agent_mode(const zv* v) {
    return (v->agent_word.load() & 1) != 0;
}

// The longest start of `text` within `room` bytes that ends on a whole UTF-8 character.
size_t whole_chars(std::string_view text, size_t room) {
    if (text.size() <= room) return text.size();
    // Steps back while the first byte left out is a continuation byte. "aé" is 3 bytes; with room
    // for 2, text[2] is a continuation byte and text[1] a lead byte, so 1 is returned and the é is
    // dropped whole.
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void heard_clip_set(zv* v, const char* value) {
    {
        std::lock_guard lock(v->agent_mu);
        // One byte of the fixed buffer is kept for the terminator. Only this copy is shortened;
        // clip_heard gets the full value.
        const size_t n = whole_chars(value, sizeof v->clip_set - 1);
        std::memcpy(v->clip_set, value, n);
        v->clip_set[n] = '\0';
        v->clip_set_fresh = true;
    }
    clip_heard(v->clip, value);
    zv_post_view(v, [v](ZVView&) {
        // Asked when the job runs, not when it is queued, so a text still waiting by then keeps
        // the paste held. The hold belongs to the main thread, hence the post.
        if (clip_waiting(v->clip) == 0) paste_may_go(v);
    });
}

void heard_mouse(zv* v, bool held) {
    v->host_mouse_mode = 1;
    // The exchange stores the new state and returns the old one in one step, so a repeated "held"
    // or a repeated release does not reach the view again.
    if (v->mouse_held.exchange(held ? 1 : 0) == (held ? 1 : 0)) return;
    zv_post_view(v, [held](ZVView& view) { game_holds(view, held); });
}

void heard_clipboard(zv* v, bool on) {
    v->clipboard_host = on ? 1 : 0;
    // Both sides must agree: the local setting and the host's word. The bridge and the endpoint
    // are given the same result.
    const int effective = v->clipboard_local.load() != 0 && on;
    clip_allow(v->clip, effective);
    if (zn_ep* ep = v->ep.load()) zn_fx_allow(ep, effective);
}

// The four controls of which at most one applies.
void act_exclusive(zv* v, std::string_view n, const char* value) {
    const std::string_view val(value);
    if (n == "os") {
        // Worked out before the post, because `value` is the caller's pointer and the job may run
        // later; `keys` itself is changed in the view's job, as the keyboard handlers use it
        // there.
        const int os = kb_os(value);
        zv_post_view(v, [v, os](ZVView&) { v->keys.remote_os = os; });
    } else if (n == "focus") {
        const int terminal = kb_is_terminal(value);
        zv_post_view(v, [v, terminal](ZVView&) { v->keys.terminal = terminal; });
    } else if (n == "clipboard") {
        heard_clipboard(v, val == "on");
    } else if (n == "colours") {
        // Posted rather than called here, so the switch takes its turn among the decode queue's
        // jobs.
        if (val == "bt601") v->decode_q->post([v] { vtd_bt601(v->decoder); });
    } else if (n == "mouse") {
        heard_mouse(v, val == "held");
    }
}

void show_cursor(zv* v, const uint8_t* data, size_t length) {
    if (v->session_up.load() == 0) return;
    auto cursor = parse_cursor_blob(data, length);
    if (!cursor) return;
    // Remembered so that the posted job can tell whether the session it came from is still the
    // current one; a cursor from an earlier session is dropped.
    const uint64_t generation = v->generation.load();
    auto image = std::make_shared<const CursorBlob>(std::move(*cursor));
    zv_post_view(v, [v, generation, image](ZVView& view) {
        if (v->session_up.load() == 0 || v->generation.load() != generation) return;
        view.set_cursor_epoch(generation);
        // This pointer shares ownership of the whole CursorBlob while pointing at its image, so
        // the blob lives as long as the view keeps the cursor.
        view.set_remote_cursor(std::shared_ptr<const platform::CursorImage>(image, &image->image));
        if (auto text = cursor_event_text(*image)) zv_emit(v, "cursor", text->c_str());
    });
}

}  // namespace

void zv_on_control(void* user, const char* name, const char* value) {
    auto* v = static_cast<zv*>(user);
    if (name == nullptr || value == nullptr) return;
    const std::string_view n(name), val(value);
    if (n == "input") {
        v->input_allowed = val == "on" ? 1 : 0;
        // A value other than "on" closes input, and the pads are marked inactive with it.
        if (val != "on") v->pads_active = 0;
    } else if (n == "clip-set") {
        heard_clip_set(v, value);
    } else if (n == "fx-live") {
        v->fx_live = val == "1" ? 1 : 0;
    } else {
        act_exclusive(v, n, value);
    }
    // Gets each control, also those handled above, since it has its own use for "input".
    pad_control(v, name, value);
    zv_emit(v, name, value);
}

void zv_on_clip(void* user, const char* text) {
    auto* v = static_cast<zv*>(user);
    if (text == nullptr) return;
    // While an agent drives, the text replaces whatever agent_clip held, including an earlier file
    // offer, and the bridge is not called. `changes` goes up even when the same text comes twice.
    if (!agent_mode(v)) return clip_put(v->clip, text);
    std::lock_guard lock(v->agent_mu);
    AgentClip& r = v->agent_clip;
    r.kind = 1;
    r.text = text;
    r.offer = 0;
    r.fresh = v->agent_fresh;
    ++r.changes;
}

void zv_on_blob(void* user, int kind, const uint8_t* data, size_t length) {
    auto* v = static_cast<zv*>(user);
    if (kind == kBlobWallpaper && length > 0) {
        {
            std::lock_guard lock(v->blob_mu);
            v->wallpaper.assign(data, data + length);
        }
        zn_log("view", "the other computer's desktop picture came (%zu bytes)", length);
    } else if (kind == kBlobCursor) {
        show_cursor(v, data, length);
    } else if (kind == kBlobStillTiles) {
        // A text with a zero byte inside is dropped above, because c_str() would cut it short
        // there.
        zv_queue_still_blob(v, data, length);
    } else if (kind == kBlobTree && length > 0 && std::memchr(data, 0, length) == nullptr) {
        const std::string text(reinterpret_cast<const char*>(data), length);
        zv_emit(v, "tree", text.c_str());
    }
}

void zv_on_audio(void* user, const uint8_t* data, int length, uint32_t seq, int64_t) {
    auto* v = static_cast<zv*>(user);
    // The length is signed: zero and negative values must be stopped before the cast, which would
    // turn -1 into a huge size.
    if (length > 0) v->sound->put(seq, zv_now_us(v), data, size_t(length));
}

}  // namespace desk
