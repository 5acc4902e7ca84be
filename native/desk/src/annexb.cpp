#include "desk/annexb.h"

namespace desk {
namespace {

constexpr size_t kNone = SIZE_MAX;

// Position of the first byte after the next 00 00 01 at or after pos, or kNone.
size_t after_start_code(Bytes data, size_t pos) {
    for (size_t i = pos; i + 3 <= data.size(); ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // no start code can end before i + 3
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    }
    return kNone;
}

}  // namespace

bool next_annexb_unit(Bytes data, size_t* pos, Bytes* unit) {
    size_t begin = after_start_code(data, *pos);
    while (begin != kNone) {
        const size_t next = after_start_code(data, begin);
        const size_t stop = next == kNone ? data.size() : next - 3;
        size_t end = stop;
        while (end > begin && data[end - 1] == 0)
            --end;  // trailing zeros and a 4-byte code's first byte
        if (end > begin) {
            *unit = data.subspan(begin, end - begin);
            *pos = stop;
            return true;
        }
        begin = next;
    }
    *pos = data.size();
    return false;
}

bool next_prefixed_unit(Bytes data, size_t* pos, Bytes* unit, bool* truncated) {
    *truncated = false;
    if (*pos >= data.size()) return false;
    const size_t left = data.size() - *pos;
    const uint8_t* p = data.data() + *pos;
    if (left < 4) {
        *truncated = true;
        return false;
    }
    const size_t n = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    if (n > left - 4) {
        *truncated = true;
        return false;
    }
    *unit = data.subspan(*pos + 4, n);
    *pos += 4 + n;
    return true;
}

bool append_annexb_unit(GrowBuffer& out, Bytes unit) {
    static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
    if (!out.reserve(out.size() + 4 + unit.size())) return false;
    return out.append(kStart, 4) && out.append(unit.data(), unit.size());
}

bool append_prefixed_unit(GrowBuffer& out, Bytes unit) {
    if (unit.size() > UINT32_MAX || !out.reserve(out.size() + 4 + unit.size())) return false;
    const auto n = static_cast<uint32_t>(unit.size());
    const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    return out.append(len, 4) && out.append(unit.data(), unit.size());
}

}  // namespace desk
