#pragma once
// Whether and where the remote screen changed around an agent's action, the texts that report it,
// and which key chords delete files. Pure functions on values.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/engine/picture.h"

namespace mcp::act {

using engine::Gray;

// A blob of changed pixels: its pixel count and bounding box, ends exclusive.
struct Group {
    std::uint64_t count = 0;
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Group&) const = default;
};

// Wider than 3 or taller than 4 pixels: more than a caret or a digit of a counter.
bool big(const Group& g);

// The groups of pixels whose gray values differ by more than 10 (unless `mask`, when it has the
// later picture's size, holds 1 there), in the order their first pixel is met scanning rows top
// down. Changed pixels up to two columns and two rows apart share a group. Nothing when the two
// pictures are empty, differ in size, or carry a byte count other than width × height.
std::optional<std::vector<Group>> groups(const Gray& earlier, const Gray& later, const Gray& mask);

// True when the pictures cannot be compared or any group is big.
bool moved(const Gray& earlier, const Gray& later, const Gray& mask);

// One byte per pixel, 1 where the 3 × 3 block around the pixel changed by 289 gray levels or more
// in one direction (about 32 levels on average), else 0. Nothing when the sizes or byte counts differ
// or a byte count is not width × height; empty for an empty picture.
std::optional<std::vector<std::uint8_t>> changed(const Gray& before, const Gray& after);

// A box in screenshot pixels, ends exclusive.
struct Box {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Box&) const = default;
};

// Where the screen changed between two thumbnails, scaled to a screenshot of `image_width` ×
// `image_height`: the union of the big groups, or of all groups when none is big. Nothing when a
// thumbnail is missing, they cannot be compared, or nothing changed.
std::optional<Box> change_region(const std::optional<Gray>& earlier,
                                 const std::optional<Gray>& later, const Gray& mask,
                                 std::uint32_t image_width, std::uint32_t image_height);

// The agent's message for an expected change inside `box` (as the agent gave it, in its
// screenshot's pixels) that did not land. `outcome` 3: the box's picture changed its size; 2: what
// changed there did not stay; any other: nothing changed there. `changed_at` is where the screen
// changed instead, when it did.
std::string missed(const std::array<std::int64_t, 4>& box, int outcome,
                   const std::optional<nlohmann::json>& changed_at);

// The one-line summary of one step's result object. Members of another type than expected are
// skipped, so any JSON value gives a text.
std::string brief(const nlohmann::json& result);

// What a key chord (HID usages, main key last) does to selected files.
enum class Deletes : std::uint8_t {
    kToTrash = 0,
    kForGood = 1,
    kNothing = 2,
};
Deletes deletes(std::span<const std::uint16_t> chord);

}  // namespace mcp::act
