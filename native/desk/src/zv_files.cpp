// Files between the host and the viewer: the host's offers (clipboard and drag out), saves the
// application starts, progress of what this viewer offered; their "transfer", "files" and
// "dragging" events.
#include "base/utf8.h"
#include "desk/viewer_json.h"
#include "zv_context.h"
#include "zv_view.h"

namespace desk {
namespace {

// The values of an offer's `how` that zv_on_fx_offer acts on; an offer with another value is
// dropped without an event.
constexpr uint32_t kOfferClipboard = 1;
constexpr uint32_t kOfferDrag = 3;
constexpr uint32_t kKindFolder = 1;
constexpr uint32_t kKindPicture = 2;

// What files_placed needs after the bridge took the offer.
struct PlacedFiles {
    zv* v;
    // Built before the bridge gets the offer, so files_placed needs nothing from the offer itself;
    // without a value no "files" event goes out.
    std::optional<std::string> json;
};

// Takes ownership of `user` and frees it on each return path, so it may run only once per
// PlacedFiles. A negative result emits nothing.
void files_placed(void* user, uint32_t, int32_t result) {
    std::unique_ptr<PlacedFiles> p(static_cast<PlacedFiles*>(user));
    if (result < 0 || !p->json) return;
    std::string text = *p->json;
    // Goes in before the last character, the closing brace: {"a":1} becomes {"a":1,"paste":true}.
    if (result == 1) text.insert(text.size() - 1, ",\"paste\":true");
    zv_emit(p->v, "files", text);
}

// Bridge saves and saves started by zv_fx_save both end up as "transfer" events; the bridge's id
// goes through paste_save_id first, while on_save passes its id on unchanged.
void files_progress(void* user, uint32_t save_id, uint64_t got, uint64_t total, int32_t status) {
    zv_emit(static_cast<zv*>(user), "transfer",
            save_json(paste_save_id(int32_t(save_id)), got, total, status, "paste", nullptr));
}

void on_save(void* user, int save_id, uint64_t got, uint64_t total, int code, const char* path) {
    zv_emit(static_cast<zv*>(user), "transfer",
            save_json(save_id, got, total, code, nullptr, path));
}

void clipboard_offer(zv* v, const zn_fx_offer_info& offer) {
    if ((v->agent_word.load() & 1) != 0) {
        bool others = false, pictures = false;
        // Anything that is not a picture decides the kind: one picture and one folder give 3 with
        // the JSON text, pictures alone give 2 with an empty text, no things give 0.
        for (uint32_t i = 0; i < offer.thing_count; ++i)
            (offer.things[i].kind == kKindPicture ? pictures : others) = true;
        std::lock_guard lock(v->agent_mu);
        AgentClip& r = v->agent_clip;
        r.kind = others ? 3 : pictures ? 2 : 0;
        r.text = others ? offer_json(offer, "clipboard").value_or("") : "";
        r.offer = offer.offer_id;
        r.fresh = v->agent_fresh;
        ++r.changes;
        return;
    }
    auto* placed = new PlacedFiles{v, offer_json(offer, "clipboard")};
    const clip_files_hooks hooks{files_placed, placed, files_progress, v};
    int taken = 0;
    clip_fx_put(v->clip, &offer, &taken, &hooks);
    // `taken` decides who owns `placed`: at 0 it is freed here, otherwise files_placed frees it
    // and it must not be touched again.
    if (taken == 0) delete placed;
}

void drag_offer(zv* v, const zn_fx_offer_info& offer) {
    std::vector<DragTop> tops;
    for (uint32_t i = 0; i < offer.thing_count; ++i) {
        const zn_fx_offer_thing& t = offer.things[i];
        if (t.kind == kKindPicture) continue;
        const std::string name = t.name != nullptr ? t.name : "";
        tops.push_back({name, base::valid_utf8(name) ? name : "_", t.kind == kKindFolder});
    }
    const uint32_t id = offer.offer_id;
    // The job carries only the id and copied names, since it may run after this call has returned.
    zv_post_view(v, [id, tops = std::move(tops)](ZVView& view) mutable {
        drag_out_tops(view, id, std::move(tops));
    });
    if (auto json = offer_json(offer, "drag")) zv_emit(v, "dragging", *json);
}

}  // namespace

void zv_on_fx_offer(void* user, const zn_fx_offer_info* offer) {
    auto* v = static_cast<zv*>(user);
    if (offer == nullptr) return;
    if (offer->how == kOfferClipboard)
        clipboard_offer(v, *offer);
    else if (offer->how == kOfferDrag)
        drag_offer(v, *offer);
}

void zv_on_fx_sent(void* user, uint32_t offer_id, uint64_t served, uint64_t total) {
    zv_emit(static_cast<zv*>(user), "transfer", send_json(offer_id, served, total));
}

}  // namespace desk

using namespace desk;

// Returns -22 for a null or empty folder and -20 without an endpoint; otherwise the result of
// zn_fx_save, with progress arriving in on_save.
extern "C" int32_t zv_fx_save(zv* v, uint32_t offer_id, const char* folder) {
    if (folder == nullptr || *folder == '\0') return -22;
    zn_ep* ep = v->ep.load();
    if (ep == nullptr) return -20;
    return zn_fx_save(ep, offer_id, folder, on_save, v);
}

extern "C" void zv_fx_cancel(zv* v, int32_t save_id) {
    if (zn_ep* ep = v->ep.load()) zn_fx_save_cancel(ep, save_id);
}
