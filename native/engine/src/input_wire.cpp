// Reading and writing input frames, and the event records on each side of them.
#include "input_wire.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace zn {
namespace {

constexpr size_t kPointerTrailerLen = 4;
constexpr size_t kPadTrailerLen = 12;

int16_t held_i16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

void read_pad_trailer(ByteReader& r, PadTrailer* p) {
    p->seq = r.u16();
    p->left_x = static_cast<int16_t>(r.u16());
    p->left_y = static_cast<int16_t>(r.u16());
    p->right_x = static_cast<int16_t>(r.u16());
    p->right_y = static_cast<int16_t>(r.u16());
    p->left_trigger = r.u8();
    p->right_trigger = r.u8();
}

void read_trailers(ByteReader& r, InputFrame* f) {
    if (r.remaining() < 1) return;
    const uint8_t pointer = r.u8();
    if (pointer == 1) {
        if (r.remaining() < kPointerTrailerLen) return;
        f->has_pointer = true;
        f->x = r.u16();
        f->y = r.u16();
    } else if (pointer != 0) {
        return;
    }
    if (r.remaining() < 1 + kPadTrailerLen || r.u8() != 1) return;
    f->has_pad = true;
    read_pad_trailer(r, &f->pad);
}

}  // namespace

size_t input_payload_len(uint8_t kind) {
    switch (kind) {
    case kInButton: return 6;
    case kInScroll: return 8;
    case kInKey: return 3;
    case kInChar: return 4;
    case kInMove: return 4;
    case kInPad: return 6;
    default: return 0;
    }
}

bool parse_input_frame(const uint8_t* body, size_t len, InputFrame* out) {
    std::memset(out, 0, sizeof *out);
    if (len < kInputMinBody) return false;
    ByteReader r(body, len);
    out->first_seq = r.u32();
    out->count = r.u8();
    for (size_t i = 0; i < out->count; ++i) {
        InputItem& it = out->events[i];
        it.kind = r.u8();
        it.len = static_cast<uint8_t>(input_payload_len(it.kind));
        if (it.len == 0 || !r.bytes(it.payload, it.len)) {
            it = InputItem{};
            return true;
        }
        ++out->n_read;
    }
    read_trailers(r, out);
    return true;
}

size_t write_input_frame(const InputFrame& f, uint8_t* out, size_t cap) {
    ByteWriter w(out, cap);
    w.u32(f.first_seq).u8(f.n_read);
    for (size_t i = 0; i < f.n_read; ++i) w.u8(f.events[i].kind).bytes(f.events[i].payload, f.events[i].len);
    if (f.has_pointer) {
        w.u8(1).u16(f.x).u16(f.y);
    } else {
        w.u8(0);
    }
    if (f.has_pad) {
        const PadTrailer& p = f.pad;
        w.u8(1).u16(p.seq);
        w.u16(static_cast<uint16_t>(p.left_x)).u16(static_cast<uint16_t>(p.left_y));
        w.u16(static_cast<uint16_t>(p.right_x)).u16(static_cast<uint16_t>(p.right_y));
        w.u8(p.left_trigger).u8(p.right_trigger);
    }
    return w.ok() ? w.size() : 0;
}

bool input_item_of(const InputEvent& ev, InputItem* out) {
    *out = InputItem{};
    ByteWriter w(out->payload, sizeof out->payload);
    const auto x = static_cast<uint16_t>(ev.x);
    const auto y = static_cast<uint16_t>(ev.y);
    const auto dx = static_cast<uint16_t>(held_i16(ev.dx));
    const auto dy = static_cast<uint16_t>(held_i16(ev.dy));
    switch (ev.type) {
    case kInButton: w.u8(static_cast<uint8_t>(ev.button)).u8(static_cast<uint8_t>(ev.down)).u16(x).u16(y); break;
    case kInScroll: w.u16(dx).u16(dy).u16(x).u16(y); break;
    case kInKey: w.u16(static_cast<uint16_t>(ev.key)).u8(static_cast<uint8_t>(ev.down)); break;
    case kInChar: w.u32(ev.code); break;
    case kInMove: w.u16(dx).u16(dy); break;
    default: return false;
    }
    out->kind = static_cast<uint8_t>(ev.type);
    out->len = static_cast<uint8_t>(w.size());
    return true;
}

InputEvent input_event_of(const InputItem& item) {
    InputEvent ev{};
    ev.type = item.kind;
    const uint8_t* p = item.payload;
    const auto s16 = [](const uint8_t* q) { return static_cast<int32_t>(static_cast<int16_t>(get_u16(q))); };
    switch (item.kind) {
    case kInButton:
        ev.button = p[0];
        ev.down = p[1];
        ev.x = get_u16(p + 2);
        ev.y = get_u16(p + 4);
        break;
    case kInScroll:
        ev.dx = s16(p);
        ev.dy = s16(p + 2);
        ev.x = get_u16(p + 4);
        ev.y = get_u16(p + 6);
        break;
    case kInKey:
        ev.key = get_u16(p);
        ev.down = p[2];
        break;
    case kInChar: ev.code = get_u32(p); break;
    case kInMove:
        ev.dx = s16(p);
        ev.dy = s16(p + 2);
        break;
    default: break;
    }
    return ev;
}

InputItem pad_item_of(const PadEvent& ev) {
    InputItem item{};
    item.kind = kInPad;
    item.len = static_cast<uint8_t>(input_payload_len(kInPad));
    ByteWriter(item.payload, item.len).u16(ev.buttons).u8(ev.left_trigger).u8(ev.right_trigger).u16(ev.seq);
    return item;
}

PadEvent pad_event_of(const InputItem& item) {
    const uint8_t* p = item.payload;
    return PadEvent{get_u16(p), p[2], p[3], get_u16(p + 4)};
}

}  // namespace zn
