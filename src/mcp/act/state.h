#pragma once
// The action runner's state of one agent session. The session holds it under its action lock, so
// one batch at a time reads and writes it; the manager never touches its fields.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mcp/act/element_tree.h"
#include "mcp/engine/picture.h"
#include "mcp/field.h"
#include "mcp/sessions/instant.h"

namespace mcp::act {

// The elements of the last inspect, the host picture size then and a thumbnail of that moment.
struct Refs {
    std::vector<inspect::Elem> elements;
    uint32_t width = 0, height = 0;
    engine::Gray thumb;  // at most 256 pixels a side
};

// The last screenshot: its image size and the host picture size when it was taken.
struct ShotGeometry {
    uint32_t width = 0, height = 0;
    uint32_t host_width = 0, host_height = 0;
};

struct State {
    static constexpr uint32_t kMaxSide = 1366;

    // In press order, without repeats: releases go last pressed first.
    std::vector<uint32_t> held_keys;     // HID usages pressed and not yet released
    std::vector<uint32_t> held_buttons;  // mouse buttons pressed and not yet released
    std::optional<std::pair<int32_t, int32_t>> pointer;  // host pixels
    std::optional<sessions::Instant> last_input;
    std::optional<sessions::Instant> field_input;
    std::optional<engine::Gray> noise_mask;  // 1 = ignore this pixel when comparing
    bool still_changing = false;
    bool stuck = false;  // a key or button could not be released
    std::optional<ShotGeometry> shot_geometry;
    uint32_t max_side = kMaxSide;
    bool mac = false;
    bool linux = false;
    bool clipboard_on = true;
    std::optional<std::string> layout_before;  // to restore after the batch
    std::optional<uint64_t> layout_back_id;    // that restore's request, until answered
    std::optional<field::Field> typed;          // the field read after the last typing
    std::optional<field::Field> typing_field;   // before the typing the frame reads back
    std::optional<std::string> clip_restore;
    std::optional<engine::Gray> last_thumb;  // at most 192 pixels a side
    std::optional<sessions::Instant> pace_last;
    double pace_tokens = 10;
    std::optional<Refs> refs;
};

}  // namespace mcp::act
