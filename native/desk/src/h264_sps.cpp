/*
 * Reads an H.264 sequence parameter set far enough to learn the picture size and the colour
 * description. The payload is first freed of its escape bytes, then read field by field in stream
 * order, because the position of each field depends on the ones before it; even unwanted fields
 * have to be decoded. A read past the end or a value out of range turns the reader's ok flag off
 * for good instead of returning at once. The flag is checked after the last read, and the caller's
 * result is written only on success.
 */
#include "desk/h264_sps.h"

#include <vector>

namespace desk {
namespace {

constexpr uint32_t kMaxMacroblocks = 1024;  // 16384 pixels a side

class BitReader {
  public:
    explicit BitReader(const std::vector<uint8_t>& rbsp) : data_(rbsp) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    // Takes n bits, the most significant first. Bits past the end read as 0 and mark the reader as
    // failed.
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Unsigned Exp-Golomb code: z zero bits, a one, then z more bits, giving 2^z - 1 plus those
    // bits. For 00101, z is 2 and the last bits are 01, so the value is 3 + 1 = 4.
    uint32_t ue() {
        int zeros = 0;
        while (ok_ && bit() == 0) {
            // At most 31 zeros keep the value within 32 bits. The ok_ test also ends the loop when
            // the data runs out, where bit() would return 0 for ever.
            if (++zeros > 31) ok_ = false;
        }
        if (!ok_) return 0;
        const uint64_t v = (uint64_t{1} << zeros) - 1 + u(zeros);
        if (v > UINT32_MAX) ok_ = false;
        return static_cast<uint32_t>(v);
    }
    int32_t se() {
        const uint32_t k = ue();
        // Signed values alternate around zero: codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    // Reads a value that must not exceed max; a larger one marks the set as broken.
    uint32_t ue_max(uint32_t max) {
        // The value is returned even when it is too large, so loops that count up to it also test
        // ok().
        const uint32_t v = ue();
        if (v > max) ok_ = false;
        return v;
    }

  private:
    uint32_t bit() {
        if (pos_ >= data_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

std::vector<uint8_t> unescape(std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size());
    int zeros = 0;
    for (uint8_t b : payload) {
        // A 3 after two zeros was put in by the encoder to keep start codes out of the payload. 00
        // 00 03 01 becomes 00 00 01, and the zero count starts again after the dropped byte.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

bool high_profile(uint32_t p) {
    switch (p) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// The list's values are not kept, but its length in bits depends on them: once next is 0, the
// remaining entries take no bits. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, so that list
// is a single code.
void skip_scaling_list(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && r.ok(); ++j) {
        if (next != 0) {
            const int32_t delta = r.se();
            if (delta < -128 || delta > 127) return r.fail();
            // Adding 256 keeps the sum positive for a negative delta, so the remainder lies
            // between 0 and 255.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// Chroma format, then scaling lists: only the high profiles carry them.
int read_chroma(BitReader& r, uint32_t profile, bool* separate_planes) {
    *separate_planes = false;
    // The other profiles carry no chroma field and are 4:2:0, which is format 1.
    if (!high_profile(profile)) return 1;
    const int chroma = static_cast<int>(r.ue_max(3));
    if (chroma == 3) *separate_planes = r.u(1) != 0;
    r.ue_max(6);  // luma bit depth - 8
    r.ue_max(6);  // chroma bit depth - 8
    r.u(1);       // lossless transform bypass
    if (r.u(1) != 0) {
        // The first six lists are 4x4 with 16 entries, the others 8x8 with 64. 4:4:4 has six 8x8
        // lists instead of two.
        const int lists = chroma == 3 ? 12 : 8;
        for (int i = 0; i < lists && r.ok(); ++i) {
            if (r.u(1) != 0) skip_scaling_list(r, i < 6 ? 16 : 64);
        }
    }
    return chroma;
}

void skip_order_count(BitReader& r) {
    // Type 2 has no further fields, so neither branch below reads anything for it.
    const uint32_t type = r.ue_max(2);
    if (type == 0) {
        r.ue_max(12);
    } else if (type == 1) {
        r.u(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue_max(255);
        for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();
    }
}

// Reading stops after the colour codes, as nothing later in the set is needed. On an early return
// the fields not reached keep their defaults.
void read_vui(BitReader& r, SpsInfo* out) {
    if (r.u(1) != 0 && r.u(8) == 255) r.u(32);  // aspect ratio, extended: two u16
    if (r.u(1) != 0) r.u(1);                    // overscan
    out->has_signal_type = r.u(1) != 0;
    if (!out->has_signal_type) return;
    r.u(3);  // video format
    out->full_range = r.u(1) != 0;
    out->has_colour = r.u(1) != 0;
    if (!out->has_colour) return;
    out->primaries = static_cast<int>(r.u(8));
    out->transfer = static_cast<int>(r.u(8));
    out->matrix = static_cast<int>(r.u(8));
}

}  // namespace

bool parse_sps(std::span<const uint8_t> nal, SpsInfo* out) {
    // The low five bits of the first byte are the unit type, and 7 is a sequence parameter set.
    // Four bytes are the least that hold this header, the profile, the flags and the level.
    if (nal.size() < 4 || (nal[0] & 0x1f) != 7) return false;
    const std::vector<uint8_t> rbsp = unescape(nal.subspan(1));
    BitReader r(rbsp);
    const uint32_t profile = r.u(8);
    r.u(16);       // constraint flags, level
    r.ue_max(31);  // id
    bool separate_planes = false;
    const int chroma = read_chroma(r, profile, &separate_planes);
    r.ue_max(12);  // log2 max frame num - 4
    skip_order_count(r);
    r.ue();  // reference frames
    r.u(1);  // gaps allowed
    // Sizes are stored in macroblocks less one, so 119 means 120 macroblocks or 1920 pixels.
    const uint32_t mbs_w = r.ue_max(kMaxMacroblocks - 1) + 1;
    const uint32_t map_h = r.ue_max(kMaxMacroblocks - 1) + 1;
    const uint32_t frame_only = r.u(1);
    if (frame_only == 0) r.u(1);  // adaptive frame/field
    r.u(1);                       // direct 8x8 inference
    uint32_t crop[4] = {0, 0, 0, 0};
    if (r.u(1) != 0) {
        // The limit keeps the sum of two crops at 16384 or less, far from overflowing 32 bits.
        for (auto& c : crop) c = r.ue_max(8 * kMaxMacroblocks);
    }
    SpsInfo info;
    if (r.u(1) != 0) read_vui(r, &info);
    if (!r.ok()) return false;
    const bool mono = chroma == 0 || separate_planes;
    const uint32_t unit_x = mono || chroma == 3 ? 1 : 2;
    // Crops count in chroma samples, and in field lines when the stream is not frame only. A 4:2:0
    // frame of 68 macroblock rows is 1088 lines high; a bottom crop of 4 takes off 4 * 2 = 8 and
    // leaves 1080.
    const uint32_t unit_y = (mono || chroma != 1 ? 1 : 2) * (2 - frame_only);
    const int64_t w = int64_t{mbs_w} * 16 - int64_t{unit_x} * (crop[0] + crop[1]);
    const int64_t h =
        int64_t{map_h} * 16 * (2 - frame_only) - int64_t{unit_y} * (crop[2] + crop[3]);
    if (w <= 0 || h <= 0) return false;
    info.width = static_cast<int>(w);
    info.height = static_cast<int>(h);
    *out = info;
    return true;
}

const char* matrix_name(int m) {
    switch (m) {
        case 1:
            return "ITU_R_709_2";
        case 5:
        case 6:
            return "ITU_R_601_4";
        case 7:
            return "SMPTE_240M_1995";
        case 9:
        case 10:
            return "ITU_R_2020";
        default:
            return "unknown";
    }
}

}  // namespace desk
