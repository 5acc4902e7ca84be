// The engine port's operations mapped onto the binding's view calls.
#include "mcp/engine/native_engine.h"

#include <algorithm>

#include "engine/native/agent_port.h"

namespace mcp::engine {
namespace {

namespace port = ::engine::agent_port;

// Turns a negative size into 0; a plain cast would make 4294967295 of -1.
uint32_t positive(int32_t v) {
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The initialisers follow the field order of Encoded: bytes, type, counter, whole picture, encoded
// image. The four sizes share one type, so reordering the struct would swap them without a compile
// error.
Encoded encoded_of(port::Capture&& c) {
    return Encoded{std::move(c.bytes),         std::move(c.mime),   c.seq,
                   positive(c.picture_width),  positive(c.picture_height),
                   positive(c.width),          positive(c.height)};
}

Gray gray_of(port::Image&& image) {
    return Gray{std::move(image.bytes), positive(image.width), positive(image.height)};
}

}  // namespace

std::optional<Encoded> NativeEngine::capture(const std::string& view, std::optional<Box> region,
                                             uint32_t max_side, bool upscale, uint8_t quality) {
    std::optional<port::Corners> corners;
    if (region) corners = port::Corners{region->x0, region->y0, region->x1, region->y1};
    // A quality of 0 also clears the flag passed after it; any other quality sets it.
    auto shot = port::capture(engine_, view, corners, max_side, quality, quality != 0, upscale);
    // The result has two layers, and an empty one at either level gives the caller the same
    // nullopt.
    if (!shot || !*shot) return std::nullopt;
    return encoded_of(std::move(**shot));
}

std::optional<Gray> NativeEngine::thumb(const std::string& view, uint32_t side) {
    auto image = port::thumb(engine_, view, side);
    if (!image || !*image) return std::nullopt;
    return gray_of(std::move(**image));
}

std::optional<SizedGray> NativeEngine::gray(const std::string& view, Box box, uint32_t side) {
    // The exclusive corners become a width and a height: x0 = 10 and x1 = 110 give 100. An empty
    // or reversed box gives 0 or less and is refused below.
    const int64_t w = int64_t{box.x1} - box.x0;
    const int64_t h = int64_t{box.y1} - box.y0;
    // Refused before the view is touched; the differences cannot overflow in 64 bits.
    if (side < 1 || side > kGrayMaxSide || box.x0 < 0 || box.y0 < 0 || w <= 0 || h <= 0)
        return std::nullopt;
    // The narrowing is lossless: with x0 and y0 at least 0, each difference is no larger than x1
    // or y1, which are 32-bit themselves.
    auto image = port::gray(engine_, view, box.x0, box.y0, static_cast<int32_t>(w),
                            static_cast<int32_t>(h), side);
    if (!image || !*image) return std::nullopt;
    // The size of the whole host picture is taken here because gray_of carries over only the size
    // of the gray image itself.
    const uint32_t sw = positive((*image)->picture_width);
    const uint32_t sh = positive((*image)->picture_height);
    return SizedGray{gray_of(std::move(**image)), sw, sh};
}

std::optional<uint64_t> NativeEngine::picture_seq(const std::string& view) {
    return port::picture_seq(engine_, view);
}

InputCode NativeEngine::input(const std::string& view, const InputEvent& event) {
    const auto native = port::input(engine_, view, event);
    // No value means that the view is not open. Of the native codes, 1 is sent and -1 is view
    // only; any other counts as not sent.
    if (!native) return InputCode::NoView;
    if (*native == 1) return InputCode::Sent;
    if (*native == -1) return InputCode::ViewOnly;
    return InputCode::NotSent;
}

std::optional<uint32_t> NativeEngine::input_next(const std::string& view) {
    return port::input_next(engine_, view);
}

std::optional<uint32_t> NativeEngine::input_acked(const std::string& view) {
    return port::input_acked(engine_, view);
}

// Returns nothing, so a caller such as landed() learns only from a later answer of the host
// whether the message got through.
void NativeEngine::control(const std::string& view, std::string_view kind, std::string_view text) {
    port::control(engine_, view, kind, text);
}

bool NativeEngine::resend_layout(const std::string& view) {
    return port::resend_layout(engine_, view);
}

bool NativeEngine::set_agent(const std::string& view, bool on, bool fresh) {
    return port::set_agent(engine_, view, on, fresh);
}

void NativeEngine::set_activity(const std::string& view, bool on) {
    port::set_view_agent_activity(engine_, view, on);
}

std::optional<ClipRecord> NativeEngine::clip(const std::string& view) {
    auto c = port::clip(engine_, view);
    if (!c) return std::nullopt;
    // The port's names differ from the record's: seq becomes generation, which read() compares
    // with its baseline, offer becomes transfer, the id that save() takes, and agent_set becomes
    // set.
    return ClipRecord{std::move(c->text), c->seq, static_cast<uint32_t>(c->offer), c->agent_set,
                      c->kind};
}

bool NativeEngine::clip_text(const std::string& view, std::string_view text) {
    // A view that is not open reads as a refusal, which write() reports as a disabled clipboard.
    return port::clip_text(engine_, view, text).value_or(false);
}

bool NativeEngine::clip_pending(const std::string& view) {
    // A view that is not open counts as having nothing pending, so landed() treats it as idle and
    // still ends at its limit.
    return port::clip_pending(engine_, view).value_or(false);
}

std::optional<std::string> NativeEngine::clip_said(const std::string& view) {
    auto said = port::clip_said(engine_, view);
    // To landed() an empty result is silence: it matches neither the expected word nor its
    // failure.
    if (!said) return std::nullopt;
    return std::move(*said);
}

std::optional<uint32_t> NativeEngine::offer(const std::string& view,
                                            const std::vector<std::filesystem::path>& paths,
                                            bool picture, std::optional<Point> drop) {
    port::FileOffer o;
    // The path's own bytes: a name that is not valid UTF-8 must name the same file on the host.
    for (const auto& p : paths) o.paths.push_back(p.native());
    o.picture = picture;
    // Mode 2 is a drop at a point, mode 1 goes to the clipboard; x and y are filled in only for a
    // drop.
    o.how = drop ? 2 : 1;
    if (drop) {
        // Clamped before the cast to unsigned: a point at -5 becomes 0 instead of 4294967291.
        o.x = static_cast<uint32_t>(std::max(drop->first, 0));
        o.y = static_cast<uint32_t>(std::max(drop->second, 0));
    }
    const auto id = port::offer(engine_, view, o);
    // An offer number of 0 stands for no offer, so callers never see it as a valid one.
    if (!id || *id == 0) return std::nullopt;
    return static_cast<uint32_t>(*id);
}

std::optional<uint32_t> NativeEngine::save(const std::string& view, uint32_t id,
                                           const std::filesystem::path& destination) {
    // The destination is passed as the path's native bytes, so a folder name that is not valid
    // UTF-8 still works.
    const auto n = port::save(engine_, view, static_cast<int32_t>(id), destination.native());
    // Zero and negative results mean that no save was started; checking the sign first keeps them
    // from turning into huge save numbers.
    if (!n || *n <= 0) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

void NativeEngine::withdraw(const std::string& view, uint32_t id) {
    port::withdraw(engine_, view, static_cast<int32_t>(id));
}

void NativeEngine::cancel_save(const std::string& view, uint32_t id) {
    port::cancel_save(engine_, view, static_cast<int32_t>(id));
}

std::optional<Encoded> NativeEngine::image_fit(std::span<const uint8_t> bytes, uint32_t max_side,
                                               uint8_t quality) {
    auto fitted = port::image_fit(bytes, max_side, quality);
    if (!fitted) return std::nullopt;
    Encoded e = encoded_of(std::move(*fitted));
    // The image comes from the caller's bytes and not from a view, so it has no picture counter
    // and no host picture size.
    e.seq = 0;
    e.source_width = e.source_height = 0;
    return e;
}

}  // namespace mcp::engine
