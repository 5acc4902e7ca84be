#pragma once
// The one way the agent side reaches a remote tab: pictures, input, control messages, the agent
// mode, the remote clipboard, file offers and saves, each by the tab's view id. Shared; every
// operation may run on any thread at any time. A view that is not open gives each operation its
// "nothing" value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/engine/picture.h"
#include "zn/zn.h"

namespace mcp::engine {

// x1, y1 exclusive, in host picture pixels.
struct Box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Box&) const = default;
};

// A gray picture and the size of the whole host picture it was taken from.
struct SizedGray {
    Gray gray;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
};

// What the agent last put into the remote clipboard, as the viewer remembers it.
struct ClipRecord {
    std::string text;
    uint64_t generation = 0;  // changes whenever the record changes
    uint32_t transfer = 0;    // 0 for text
    bool set = false;         // false: copied before the agent had control, or during a pause
    uint8_t kind = 0;         // 0 nothing, 1 text, 2 picture, 3 files
};

// What input() did with the event.
enum class InputCode : uint8_t { Sent = 0, NotSent = 1, ViewOnly = 2, NoView = 3 };

using Point = std::pair<int32_t, int32_t>;

class AgentEngine {
  public:
    virtual ~AgentEngine() = default;

    virtual std::optional<Encoded> capture(const std::string& view, std::optional<Box> region,
                                           uint32_t max_side, bool upscale, uint8_t quality) = 0;
    virtual std::optional<Gray> thumb(const std::string& view, uint32_t side) = 0;
    virtual std::optional<SizedGray> gray(const std::string& view, Box box, uint32_t side) = 0;
    virtual std::optional<uint64_t> picture_seq(const std::string& view) = 0;
    virtual InputCode input(const std::string& view, const InputEvent& event) = 0;
    virtual std::optional<uint32_t> input_next(const std::string& view) = 0;
    virtual std::optional<uint32_t> input_acked(const std::string& view) = 0;
    virtual void control(const std::string& view, std::string_view kind, std::string_view text) = 0;
    virtual bool resend_layout(const std::string& view) = 0;
    virtual bool set_agent(const std::string& view, bool on, bool fresh) = 0;
    virtual void set_activity(const std::string& view, bool on) = 0;
    virtual std::optional<ClipRecord> clip(const std::string& view) = 0;
    virtual bool clip_text(const std::string& view, std::string_view text) = 0;
    virtual bool clip_pending(const std::string& view) = 0;
    virtual std::optional<std::string> clip_said(const std::string& view) = 0;
    // Into the host's clipboard without a drop point, else dropped there.
    virtual std::optional<uint32_t> offer(const std::string& view,
                                          const std::vector<std::filesystem::path>& paths,
                                          bool picture, std::optional<Point> drop) = 0;
    // The save number; progress comes later as the view's "transfer" events.
    virtual std::optional<uint32_t> save(const std::string& view, uint32_t id,
                                         const std::filesystem::path& destination) = 0;
    virtual void withdraw(const std::string& view, uint32_t id) = 0;
    virtual void cancel_save(const std::string& view, uint32_t id) = 0;
    // No view: refits an image, never enlarged, as JPEG.
    virtual std::optional<Encoded> image_fit(std::span<const uint8_t> bytes, uint32_t max_side,
                                             uint8_t quality) = 0;
};

// "text " and the 32-bit FNV-1a hash of the text's bytes as eight lower-case hex digits: the word
// the host reports for a text it put into its clipboard.
std::string text_word(std::string_view text);

}  // namespace mcp::engine
