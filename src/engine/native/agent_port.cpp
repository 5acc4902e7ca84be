// The agent port's operations: the view looked up under the views lock, one native call on it,
// and its output cut to what the call reported.
#include "engine/native/agent_port.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "desk/zv.h"
#include "desk/zv_agent.h"
#include "engine/native/text.h"

namespace engine::agent_port {
namespace {

// Runs the call on the view's handle with the views lock held; none without the view.
template <class Call>
auto with_view(Engine& engine, const std::string& id, Call&& call)
    -> std::optional<decltype(call(static_cast<zv*>(nullptr)))> {
    // The lock lasts until the native call has returned, so code that takes it to erase a view
    // cannot do so while the handle is in use. The call must not lock engine.views again.
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end()) return std::nullopt;
    // A call that can itself find nothing returns an optional, which gives two layers: an empty
    // outer one means no such view, an empty inner one means the view is there but gave nothing.
    return call(it->second.handle);
}

// For the calls that answer nothing: whether the view was there.
template <class Call>
bool on_view(Engine& engine, const std::string& id, Call&& call) {
    return with_view(engine, id,
                     [&](zv* v) {
                         // An optional cannot hold void, so true stands in for the result. It
                         // proves that the view existed, not that the native call succeeded.
                         call(v);
                         return true;
                     })
        .has_value();
}

bool holds_nul(std::string_view text) {
    // A C string ends at its first NUL, so text with one inside would reach the native side cut
    // short.
    return text.find('\0') != std::string_view::npos;
}

int32_t clamp32(int64_t v) {
    // Limits instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The text a clipboard read copied: all of it when it fitted, else at most capacity - 1 bytes
// cut on a whole character, which the zeroed buffer ends with zeros.
std::string clip_copied(const std::vector<char>& buffer, size_t reported) {
    // The buffer must not be empty, or the subtraction wraps. With 8 bytes, a reported 5 keeps 5,
    // while a reported 20 starts at 7 and then drops the zeros left where a whole character did
    // not fit.
    size_t n = std::min(reported, buffer.size() - 1);
    if (reported >= buffer.size()) {
        while (n > 0 && buffer[n - 1] == '\0') --n;
    }
    return base::lossy_utf8(std::string_view(buffer.data(), n));
}

uint8_t clip_kind(int32_t kind) {
    // Checked before the cast, because -1 would otherwise turn into 255.
    return kind >= 0 && kind <= 3 ? static_cast<uint8_t>(kind) : 0;
}

}  // namespace

std::optional<int32_t> offer(Engine& engine, const std::string& id, const FileOffer& o) {
    return with_view(engine, id, [&](zv* v) -> int32_t {
        std::vector<const char*> paths;
        for (const auto& p : o.paths) {
            // A path with a NUL is left out and the others are still offered. The pointers borrow
            // from o.paths, which outlives the native call.
            if (!holds_nul(p)) paths.push_back(p.c_str());
        }
        // Answers 0 without a native call, which differs from none, the answer for a missing view.
        if (paths.empty()) return 0;
        return static_cast<int32_t>(zv_agent_offer(
            v, paths.data(), static_cast<int32_t>(paths.size()), o.picture ? 1 : 0,
            static_cast<int32_t>(o.how), static_cast<int32_t>(o.x), static_cast<int32_t>(o.y)));
    });
}

std::optional<bool> clip_text(Engine& engine, const std::string& id, std::string_view text) {
    // A string_view need not end with a zero, so the native call gets a terminated copy, made
    // before the lock is taken.
    const std::string owned(text);
    return with_view(engine, id, [&](zv* v) {
        return !holds_nul(owned) && zv_agent_clip_text(v, owned.c_str()) == 0;
    });
}

std::optional<std::optional<Image>> thumb(Engine& engine, const std::string& id, uint32_t n) {
    return with_view(engine, id, [&](zv* v) -> std::optional<Image> {
        // The bound comes before the allocation, which grows with the square of n.
        if (n == 0 || n > kMaxSide) return std::nullopt;
        Image out;
        out.bytes.assign(size_t{n} * n, 0);
        const size_t written = zv_thumb(v, static_cast<int32_t>(n), out.bytes.data(),
                                        out.bytes.size(), &out.width, &out.height);
        if (written == 0) return std::nullopt;
        // The reported size is capped at the buffer's, so this can only shrink it and never adds
        // bytes that were not written.
        out.bytes.resize(std::min(written, out.bytes.size()));
        return out;
    });
}

std::optional<int32_t> input(Engine& engine, const std::string& id, const InputEvent& event) {
    return with_view(engine, id, [&](zv* v) { return zv_agent_input(v, &event); });
}

std::optional<bool> clip_pending(Engine& engine, const std::string& id) {
    return with_view(engine, id, [](zv* v) {
        zn_ep* ep = zv_ep(v);
        // A view without an endpoint answers false, not none.
        return ep != nullptr && zn_ep_blob_busy(ep) != 0;
    });
}

std::optional<uint32_t> input_acked(Engine& engine, const std::string& id) {
    return with_view(engine, id, [](zv* v) { return zv_input_acked(v); });
}

std::optional<uint32_t> input_next(Engine& engine, const std::string& id) {
    return with_view(engine, id, [](zv* v) { return zv_input_next(v); });
}

std::optional<Clip> clip(Engine& engine, const std::string& id) {
    return with_view(engine, id, [](zv* v) {
        AgentClipInfo info{};
        std::vector<char> buffer(kClipBytes, '\0');
        size_t reported = zv_agent_clip(v, &info, buffer.data(), buffer.size());
        // A length equal to the buffer's size does not fit either, since the terminator needs a
        // byte. The second read gets one byte more than was reported; if the text grew in between,
        // clip_copied cuts it.
        if (reported >= buffer.size()) {
            buffer.assign(reported + 1, '\0');
            // Cleared so that the details returned come from the same read as the text.
            info = AgentClipInfo{};
            reported = zv_agent_clip(v, &info, buffer.data(), buffer.size());
        }
        return Clip{clip_copied(buffer, reported), info.changes, info.fresh != 0,
                    clip_kind(info.kind), static_cast<int32_t>(info.offer)};
    });
}

std::optional<std::optional<Image>> gray(Engine& engine, const std::string& id, int32_t x,
                                         int32_t y, int32_t width, int32_t height, uint32_t n) {
    return with_view(engine, id, [&](zv* v) -> std::optional<Image> {
        if (n == 0 || n > kMaxSide) return std::nullopt;
        std::vector<uint8_t> buffer(size_t{n} * n, 0);
        AgentPictureInfo info{};
        const size_t written = zv_gray(v, x, y, width, height, static_cast<int32_t>(n),
                                       buffer.data(), buffer.size(), &info);
        // The sizes must be positive before they are multiplied as size_t, where a negative one
        // would become huge.
        if (info.picture_width <= 0 || info.picture_height <= 0 || info.width <= 0 ||
            info.height <= 0)
            return std::nullopt;
        const size_t expected = size_t(info.width) * size_t(info.height);
        // The byte count must match the stated size exactly: 64 by 36 needs 2,304 bytes. A caller
        // can thus index the rows by width and height.
        if (written != expected || written > buffer.size()) return std::nullopt;
        buffer.resize(written);
        return Image{std::move(buffer), info.width, info.height, info.picture_width,
                     info.picture_height};
    });
}

std::optional<std::optional<Capture>> capture(Engine& engine, const std::string& id,
                                              const std::optional<Corners>& region,
                                              uint32_t max_side, uint8_t quality, bool jpeg,
                                              bool upscale) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (region) {
        x = region->x;
        y = region->y;
        // Subtracted in 64 bits, because the distance between two 32-bit corners can overflow:
        // from -2,000,000,000 to 2,000,000,000 it is 4,000,000,000, which is then limited to
        // 2,147,483,647.
        w = clamp32(int64_t{region->x1} - region->x);
        h = clamp32(int64_t{region->y1} - region->y);
    }
    // The native side makes a PNG for quality 0: a JPEG asked at 0 gets the lowest quality.
    const int32_t native_quality = jpeg ? std::max<int32_t>(quality, 1) : 0;
    // Limited first, so that a large unsigned side does not turn negative in the cast.
    const int32_t side = static_cast<int32_t>(std::min<uint32_t>(max_side, INT32_MAX));
    return with_view(engine, id, [&](zv* v) -> std::optional<Capture> {
        Capture out;
        out.bytes.assign(kCaptureBytes, 0);
        AgentPictureInfo info{};
        const size_t written = zv_capture(v, x, y, w, h, side, upscale ? 1 : 0, native_quality, out.bytes.data(),
                                          out.bytes.size(), &info);
        if (written == 0) return std::nullopt;
        out.bytes.resize(std::min(written, kCaptureBytes));
        // The buffer was allocated for the largest capture; this asks for the unused rest to be
        // given back, since the caller may keep the picture.
        out.bytes.shrink_to_fit();
        out.mime = jpeg ? "image/jpeg" : "image/png";
        out.picture_width = info.picture_width;
        out.picture_height = info.picture_height;
        out.width = info.width;
        out.height = info.height;
        out.seq = info.picture_count;
        return out;
    });
}

std::optional<int32_t> save(Engine& engine, const std::string& id, int32_t offer,
                            std::string_view folder) {
    const std::string owned(folder);
    return with_view(engine, id, [&](zv* v) -> int32_t {
        // Refused before the native call, because a path cut at the NUL would name another folder.
        // The caller sees a number here and none only for a missing view.
        if (holds_nul(owned)) return -23;
        return zv_fx_save(v, static_cast<uint32_t>(offer), owned.c_str());
    });
}

std::optional<Capture> image_fit(std::span<const uint8_t> bytes, uint32_t max_side,
                                 uint8_t quality) {
    Capture out;
    // Works on the caller's bytes alone, so it needs no view and does not take the views lock.
    out.bytes.assign(kCaptureBytes, 0);
    const int32_t side = static_cast<int32_t>(std::min<uint32_t>(max_side, INT32_MAX));
    const size_t written = zv_image_fit(bytes.data(), bytes.size(), side, quality, out.bytes.data(),
                                        out.bytes.size(), &out.width, &out.height);
    if (written == 0) return std::nullopt;
    out.bytes.resize(std::min(written, kCaptureBytes));
    out.bytes.shrink_to_fit();
    out.mime = "image/jpeg";
    return out;
}

std::optional<uint64_t> picture_seq(Engine& engine, const std::string& id) {
    return with_view(engine, id, [](zv* v) { return zv_picture_seq(v, nullptr); });
}

std::optional<std::optional<std::string>> clip_said(Engine& engine, const std::string& id) {
    return with_view(engine, id, [](zv* v) -> std::optional<std::string> {
        char buffer[kSaidBytes] = {};
        // Only -1 means that there is nothing; after any other result the buffer is read, and it
        // may hold an empty text.
        if (zv_agent_clip_said(v, buffer, sizeof buffer) == -1) return std::nullopt;
        return text(std::span<const char>(buffer, sizeof buffer));
    });
}

bool set_agent(Engine& engine, const std::string& id, bool on, bool overlay) {
    return on_view(engine, id, [&](zv* v) { zv_set_agent(v, on ? 1 : 0, overlay ? 1 : 0); });
}

bool withdraw(Engine& engine, const std::string& id, int32_t offer) {
    return on_view(engine, id, [&](zv* v) {
        // The answer is true for a view without an endpoint too, although nothing is withdrawn
        // then.
        if (zn_ep* ep = zv_ep(v)) zn_fx_withdraw(ep, static_cast<uint32_t>(offer));
    });
}

bool control(Engine& engine, const std::string& id, std::string_view name, std::string_view value) {
    const std::string n(name), val(value);
    return on_view(engine, id, [&](zv* v) {
        // A name or value with a NUL is not sent, yet the answer is still true because it reports
        // only that the view exists.
        if (!holds_nul(n) && !holds_nul(val)) zv_control(v, n.c_str(), val.c_str());
    });
}

bool resend_layout(Engine& engine, const std::string& id) {
    return on_view(engine, id, [](zv* v) { zv_resend_layout(v); });
}

bool cancel_save(Engine& engine, const std::string& id, int32_t save) {
    return on_view(engine, id, [&](zv* v) { zv_fx_cancel(v, save); });
}

void set_view_agent_activity(Engine& engine, const std::string& id, bool active) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    // Needs the view's shared signals and not its handle, so it looks the entry up itself; an
    // unknown id is ignored.
    if (it != views->end()) it->second.shared->signals->set_agent(active);
}

}  // namespace engine::agent_port
