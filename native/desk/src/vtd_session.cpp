// Building the decoder session: the picture's description from the sequence parameter set, and the
// colour matrix it is converted with.
#include "desk/h264_sps.h"
#include "vtd_state.h"
#include "zn/zn.h"

#include <cstdio>

namespace desk {
namespace {

constexpr int kDecoderThreads = 1;

struct Colours {
    int matrix = platform::kMatrixBt601;
    bool full_range = false;
    const char* text = "";
};

// In H.264, matrix 2 means unspecified and 3 is reserved, so neither says how to convert.
bool names_matrix(const SpsInfo& s) {
    return s.has_colour && s.matrix != 2 && s.matrix != 3;
}

// The host's word beats the stream's, and it also forces video range even if the stream claims
// full. Without it the stream's matrix is used if it names one, else BT.601 with the stream's
// range.
Colours choose_colours(const SpsInfo& s, bool bt601_asked) {
    if (!bt601_asked && names_matrix(s))
        return {s.matrix, s.has_signal_type && s.full_range, "the stream's"};
    Colours c;
    c.full_range = !bt601_asked && s.has_signal_type && s.full_range;
    c.text = bt601_asked ? "BT.601, 16-235 as the host said" : "BT.601 (the stream says none)";
    return c;
}

}  // namespace

bool vtd_build_session(vtd* d) {
    if (d->sps.empty() || d->pps.empty()) return false;
    // The old session ends before the new set is parsed, so a failure from here on leaves none and
    // the next decode call builds again.
    d->session.reset();
    SpsInfo info;
    if (!parse_sps(d->sps, &info)) return false;
    const bool asked = d->bt601_asked;
    const Colours colours = choose_colours(info, asked);
    char suffix[96] = "";
    if (names_matrix(info))
        std::snprintf(suffix, sizeof suffix, " (it says %s, %s range)", matrix_name(info.matrix),
                      info.has_signal_type && info.full_range ? "full" : "video");
    platform::DecoderSessionConfig config{.sps = d->sps,
                                          .pps = d->pps,
                                          .width = info.width,
                                          .height = info.height,
                                          .matrix = colours.matrix,
                                          .full_range = colours.full_range,
                                          .threads = kDecoderThreads};
    // The callback holds the bare handle, which is sound because the handle owns the session and
    // must outlive it.
    d->session = d->backend->make_decoder_session(
        config, [d](const std::shared_ptr<const platform::Picture>& p, uint32_t ref) {
            if (d->cb != nullptr) d->cb(d->user, p, ref);
        });
    if (!d->session) return false;
    // Records the choice this session was built with. The decode call compares it with the current
    // request, so asking for BT.601 causes one rebuild and not one per frame.
    d->session_bt601 = asked;
    zn_log("view", "a decoder for %dx%d, colours by %s matrix%s", info.width, info.height,
           colours.text, suffix);
    return true;
}

}  // namespace desk
