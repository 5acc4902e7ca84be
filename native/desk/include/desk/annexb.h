#pragma once
// H.264 NAL unit framing: Annex B (start codes) and the length-prefixed form of the codec seam.
#include "desk/grow_buffer.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace desk {

using Bytes = std::span<const uint8_t>;

inline int nal_type(Bytes nal) {
    return nal.empty() ? -1 : nal[0] & 0x1f;
}

// The next NAL unit of Annex B data at or after *pos: the bytes between one start code (00 00 01,
// or 00 00 00 01) and the next, without the zero bytes that trail it. Bytes before the first start
// code and empty units are skipped. Returns false when no unit is left; *pos then equals
// data.size().
bool next_annexb_unit(Bytes data, size_t* pos, Bytes* unit);

// The next unit of length-prefixed data (4-byte big-endian lengths). Returns false at the end of
// the data, and also when a length runs past it (*truncated set then).
bool next_prefixed_unit(Bytes data, size_t* pos, Bytes* unit, bool* truncated);

// Append a unit with a 4-byte start code, or with its 4-byte big-endian length. False when the
// buffer cannot grow (it is unchanged then).
[[nodiscard]] bool append_annexb_unit(GrowBuffer& out, Bytes unit);
[[nodiscard]] bool append_prefixed_unit(GrowBuffer& out, Bytes unit);

}  // namespace desk
