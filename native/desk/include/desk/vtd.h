#pragma once
// The viewer's H.264 decoder: Annex B access units in, BGRA pictures out. It keeps the stream's
// parameter sets and builds a new decoder session whenever they change or the host asks for BT.601.
#include "platform/video_codec.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace desk {

// Called synchronously inside vtd_decode for each picture; keep the shared pointer to keep the
// picture.
using vtd_output_fn = void (*)(void* user, const std::shared_ptr<const platform::Picture>& picture,
                               uint32_t frame_ref);

struct vtd;

vtd* vtd_new(platform::VideoBackend& backend, vtd_output_fn cb, void* user);
// The host said its picture is BT.601 video range: a session built without that is rebuilt on the
// next decode, even when the parameter sets did not change.
void vtd_bt601(vtd* d);
// 0 when a picture was decoded, or when the data held only parameter sets (and delimiters); -1 on
// any failure (no parameter sets yet, a set that cannot describe a picture, a session that cannot
// be made, a decoding error, no picture). The caller then asks the host for a key frame. Used from
// one thread at a time.
[[nodiscard]] int vtd_decode(vtd* d, const uint8_t* data, size_t length, uint32_t frame_ref);
// Accepts nullptr.
void vtd_free(vtd* d);

}  // namespace desk
