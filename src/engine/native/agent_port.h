#pragma once
// The agent server's reach into open views: each operation runs one native viewer call on the
// view with the id, holding the engine's views lock for the call, with buffers made for that
// call. The outer none of every result means that no open view has the id (nothing was called).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native/state.h"
#include "zn/zn.h"

namespace engine::agent_port {

// Grey bytes, one per pixel, row after row; gray also gives the remote picture's size.
struct Image {
    std::vector<uint8_t> bytes;
    int32_t width = 0, height = 0;
    int32_t picture_width = 0, picture_height = 0;
};

struct Capture {
    std::vector<uint8_t> bytes;
    std::string mime;  // "image/png" or "image/jpeg"
    int32_t picture_width = 0, picture_height = 0;
    int32_t width = 0, height = 0;
    uint64_t seq = 0;  // the picture sequence number of the captured picture
};

struct Clip {
    std::string text;
    uint64_t seq = 0;
    bool agent_set = false;
    uint8_t kind = 0;  // 1 text, 2 picture, 3 files, else 0
    int32_t offer = 0;
};

// A region by its corners.
struct Corners {
    int32_t x = 0, y = 0, x1 = 0, y1 = 0;
};

struct FileOffer {
    std::vector<std::string> paths;
    bool picture = false;
    uint32_t how = 0;
    uint32_t x = 0, y = 0;
};

// The largest side whose square still counts in 32 bits.
inline constexpr uint32_t kMaxSide = 65535;
inline constexpr size_t kCaptureBytes = 16u << 20;
inline constexpr size_t kClipBytes = 64u << 10;
inline constexpr size_t kSaidBytes = 64;

// 0 when nothing was offered. Paths holding a NUL are left out; nothing left offers nothing.
std::optional<int32_t> offer(Engine& engine, const std::string& id, const FileOffer& offer);
// True when the host's clipboard was asked to take the text (false for a text holding a NUL).
std::optional<bool> clip_text(Engine& engine, const std::string& id, std::string_view text);
// The inner none when the call wrote nothing or n * n does not fit in 32 bits.
std::optional<std::optional<Image>> thumb(Engine& engine, const std::string& id, uint32_t n);
// 1 sent, 0 not sent now, -1 refused (view only).
std::optional<int32_t> input(Engine& engine, const std::string& id, const InputEvent& event);
std::optional<bool> clip_pending(Engine& engine, const std::string& id);
std::optional<uint32_t> input_acked(Engine& engine, const std::string& id);
std::optional<uint32_t> input_next(Engine& engine, const std::string& id);
std::optional<Clip> clip(Engine& engine, const std::string& id);
// The inner none unless the picture and the output sizes are all positive and the bytes fill
// exactly the output.
std::optional<std::optional<Image>> gray(Engine& engine, const std::string& id, int32_t x,
                                         int32_t y, int32_t width, int32_t height, uint32_t n);
// The whole picture without a region; quality counts only for JPEG.
std::optional<std::optional<Capture>> capture(Engine& engine, const std::string& id,
                                              const std::optional<Corners>& region,
                                              uint32_t max_side, uint8_t quality, bool jpeg,
                                              bool upscale = false);
// The native save's result: its save number, or 0 and below for a refusal (-23 for a folder
// holding a NUL).
std::optional<int32_t> save(Engine& engine, const std::string& id, int32_t offer,
                            std::string_view folder);
std::optional<uint64_t> picture_seq(Engine& engine, const std::string& id);
// The host's answer to the agent's clipboard text; the inner none before any answer.
std::optional<std::optional<std::string>> clip_said(Engine& engine, const std::string& id);

// An encoded image refitted so that its longer side is at most max_side (0 keeps it), never
// enlarged, as JPEG of that quality (PNG at 0). No view is involved; none on failure.
std::optional<Capture> image_fit(std::span<const uint8_t> bytes, uint32_t max_side,
                                 uint8_t quality);

// The operations that answer nothing: true when the view was there.
bool set_agent(Engine& engine, const std::string& id, bool on, bool overlay);
bool withdraw(Engine& engine, const std::string& id, int32_t offer);
// Nothing is sent for a name or value holding a NUL.
bool control(Engine& engine, const std::string& id, std::string_view name, std::string_view value);
bool resend_layout(Engine& engine, const std::string& id);
bool cancel_save(Engine& engine, const std::string& id, int32_t save);

// Sets the view's agent-activity flag, which its live-session lease follows; its watchers wake
// only when the value changes.
void set_view_agent_activity(Engine& engine, const std::string& id, bool active);

}  // namespace engine::agent_port
