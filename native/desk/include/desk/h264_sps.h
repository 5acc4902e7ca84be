#pragma once
// Reading what a decoder session needs from an H.264 sequence parameter set: the picture size after
// cropping and the colour description. The input is outside data.
#include <cstdint>
#include <span>

namespace desk {

struct SpsInfo {
    int width = 0;  // pixels, after cropping
    int height = 0;
    bool has_signal_type = false;  // the stream says video or full range
    bool full_range = false;
    bool has_colour = false;  // the stream names primaries, transfer and matrix
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;  // 2 = unspecified
};

// nal: the whole unit, NAL header byte (type 7) included, emulation prevention bytes in place.
// False for anything that is not a complete, sane sequence parameter set.
[[nodiscard]] bool parse_sps(std::span<const uint8_t> nal, SpsInfo* out);

// The name of a colour matrix code for the log ("ITU_R_709_2"; "unknown" for codes without one).
const char* matrix_name(int matrix);

}  // namespace desk
