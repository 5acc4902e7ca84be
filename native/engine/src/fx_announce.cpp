// Writing and reading offer announcements, and the engine's side of both: zn_fx_announce and
// the hand-over of a peer's offer to the application.
#include "fx_announce.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "bytes.h"
#include "fx.h"
#include "fx_names.h"
#include "fx_reliable_seam.h"
#include "peer.h"

namespace zn::fx {
namespace {

constexpr size_t kMaxText = 65'535;

uint16_t clamp16(int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

}  // namespace

const char* how_sent_text(uint32_t how) {
    switch (how) {
        case 2: return "dropped on the picture";
        case 3: return "dragged out of the picture";
        case 4: return "dragged over the picture";
        default: return "of the clipboard";
    }
}

const char* how_received_text(uint32_t how) {
    return how >= 2 && how <= 4 ? how_sent_text(how) : "in its clipboard";
}

size_t write_announcement(const Offer& offer, int how, const char* text, int x, int y,
                          uint8_t* buf, size_t cap) {
    size_t text_len = text != nullptr ? std::strlen(text) : 0;
    if (text_len > kMaxText) text_len = 0;
    ByteWriter w(buf, cap);
    w.u32(offer.id).u8(static_cast<uint8_t>(how)).u16(clamp16(x)).u16(clamp16(y));
    w.u16(static_cast<uint16_t>(text_len)).bytes(text, text_len);
    w.u16(static_cast<uint16_t>(offer.things.size()));
    for (const Thing& t : offer.things) {
        const std::string_view name = wire_name(t.name);
        w.u8(t.kind).u64(t.size).u16(static_cast<uint16_t>(name.size())).bytes(name.data(), name.size());
    }
    return w.ok() ? w.size() : 0;
}

bool fx_offer_parse(const uint8_t* data, size_t len, Announcement* out) {
    ByteReader r(data, len);
    out->id = r.u32();
    out->how = r.u8();
    out->x = r.u16();
    out->y = r.u16();
    const std::span<const uint8_t> text = r.view(r.u16());
    const uint16_t count = r.u16();
    if (!r.ok() || out->id == 0 || count > kMaxThings) return false;
    out->text.assign(reinterpret_cast<const char*>(text.data()), text.size());
    out->things.clear();
    out->things.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t kind = r.u8();
        const uint64_t size = r.u64();
        const uint16_t name_len = r.u16();
        if (!r.ok() || name_len > kMaxNameBytes || kind > ZN_FX_PICTURE) return false;
        const std::span<const uint8_t> name = r.view(name_len);
        if (!r.ok()) return false;
        AnnouncedThing& t = out->things.emplace_back();
        t.kind = kind;
        t.size = size;
        t.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
        sanitize_received(t.name);
    }
    return true;
}

namespace {

// The peer's offer, accepted by the register, goes to the application.
void hand_over(zn_ep* ep, const Announcement& a) {
    std::vector<uint32_t> kinds;
    std::vector<zn_fx_offer_thing> things;
    kinds.reserve(a.things.size());
    things.reserve(a.things.size());
    for (const AnnouncedThing& t : a.things) {
        kinds.push_back(t.kind);
        things.push_back(zn_fx_offer_thing{t.kind, t.size, t.name.c_str()});
    }
    if (!fx_offer_accept(ep->fx, a.id, kinds.data(), kinds.size())) return;
    if (ep->cfg.on_fx_offer == nullptr) return;
    const zn_fx_offer_info info{a.id, a.how, a.x, a.y, a.text.c_str(),
                                static_cast<uint32_t>(things.size()), things.data()};
    ep->cfg.on_fx_offer(ep->cfg.user, &info);
}

// The offer's announcement into buf, when the offer is live and its kinds allowed; else 0.
size_t describe(zn_fx* fx, uint32_t offer_id, int how, const char* text, int x, int y,
                uint8_t* buf) {
    std::lock_guard<std::mutex> hold(fx->lock);
    if (fx->allow == 0) return 0;
    for (const auto& o : fx->slots) {
        if (!o || o->withdrawn || o->id != offer_id) continue;
        if (!within(o->kind_mask, fx->allow)) return 0;
        return write_announcement(*o, how, text, x, y, buf, kMaxAnnouncement);
    }
    return 0;
}

}  // namespace

void on_announcement(zn_ep* ep, const uint8_t* data, size_t len) {
    if (ep->fx == nullptr) return;
    try {
        Announcement a;
        if (!fx_offer_parse(data, len, &a)) {
            zn_log("fx", "an announcement that does not read");
            return;
        }
        zn_log("fx", "the other side has %d thing(s) %s", static_cast<int>(a.things.size()),
               how_received_text(a.how));
        hand_over(ep, a);
    } catch (const std::bad_alloc&) {
        // Dropped like an announcement that never came.
    }
}

}  // namespace zn::fx

extern "C" int zn_fx_announce(zn_ep* ep, uint32_t offer_id, int how, const char* text, int x,
                              int y) {
    if (ep == nullptr) return -1;
    int result = -1;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (ep->fx == nullptr) return -1;
        std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[zn::fx::kMaxAnnouncement]);
        if (!buf) return -1;
        const size_t n = zn::fx::describe(ep->fx, offer_id, how, text, x, y, buf.get());
        if (n > 0 && ep->sess.state == zn::kUp && ep->peer_has_fx) {
            result = zn::fx::send_announcement(ep, buf.get(), n);
        }
    }
    if (result == 0) {
        zn_log("fx", "announced an offer %s", zn::fx::how_sent_text(static_cast<uint8_t>(how)));
        zn::ep_wake(ep);
    }
    return result;
}
