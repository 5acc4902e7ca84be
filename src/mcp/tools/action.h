#pragma once
// The typed actions of an "act" call and their reader.
//
// The reader decides shape and type only (which kinds exist, which keys each kind reads, the JSON type and
// width of every value, which keys are required); every range and combination is check_act's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::tools {

// Pixels of the session's latest screenshot; negative values pass the reader.
struct Point {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t x1 = 0;
    int64_t y1 = 0;
    bool operator==(const Rect&) const = default;
};

enum class Dir : uint8_t { Up, Down, Left, Right };
enum class Until : uint8_t { Settled, Change };
enum class TypeMethod : uint8_t { Auto, Unicode, Keys, Paste };
enum class ShotMode : uint8_t { Auto, Always, Never };

// The JSON names of each enumeration, in value order.
inline constexpr std::array<std::string_view, 4> kDirNames{"up", "down", "left", "right"};
inline constexpr std::array<std::string_view, 2> kUntilNames{"settled", "change"};
inline constexpr std::array<std::string_view, 4> kTypeMethodNames{"auto", "unicode", "keys", "paste"};
inline constexpr std::array<std::string_view, 3> kShotModeNames{"auto", "always", "never"};

// "Auto", "Unicode", "Keys", "Paste".
std::string_view display(TypeMethod m);

// "display": a display number, or any text (the catalogue advertises "all"; digits stay text).
using DisplaySel = std::variant<uint32_t, std::string>;

// The five click kinds share this record; a click with no field at all is a valid record.
struct Click {
    std::optional<Point> coordinate;
    std::optional<uint32_t> ref;
    std::optional<std::string> text;
    std::optional<Rect> expect_change_in;
    std::optional<std::string> action_summary;
    bool operator==(const Click&) const = default;
};

// The 23 kinds, in the order of the catalogue's enum and of the reader's unknown-name message.
enum class Kind : uint8_t {
    Screenshot, Zoom, LeftClick, RightClick, MiddleClick, DoubleClick, TripleClick, LeftClickDrag,
    MouseMove, LeftMouseDown, LeftMouseUp, CursorPosition, Scroll, Type, Key, HoldKey, Wait, WaitFor,
    SwitchDisplay, ClipboardRead, ClipboardWrite, Layout, Inspect,
};
inline constexpr std::size_t kKindCount = 23;

inline constexpr std::array<std::string_view, kKindCount> kKindNames{
    "screenshot", "zoom", "left_click", "right_click", "middle_click", "double_click", "triple_click",
    "left_click_drag", "mouse_move", "left_mouse_down", "left_mouse_up", "cursor_position", "scroll", "type",
    "key", "hold_key", "wait", "wait_for", "switch_display", "clipboard_read", "clipboard_write", "layout",
    "inspect",
};

std::string_view name(Kind k);

// Non-optional fields are required; optional ones hold no value when absent (no defaults are filled in).
struct Action {
    struct Screenshot {
        std::optional<uint32_t> max_side;
        bool operator==(const Screenshot&) const = default;
    };
    struct Zoom {
        Rect region;
        std::optional<uint32_t> max_side;
        bool operator==(const Zoom&) const = default;
    };
    struct LeftClickDrag {
        Point start_coordinate;
        Point coordinate;
        std::optional<std::string> text;
        std::optional<std::string> action_summary;
        bool operator==(const LeftClickDrag&) const = default;
    };
    struct MouseMove {
        Point coordinate;
        bool operator==(const MouseMove&) const = default;
    };
    struct LeftMouseDown {
        std::optional<std::string> action_summary;
        bool operator==(const LeftMouseDown&) const = default;
    };
    struct LeftMouseUp {
        std::optional<std::string> action_summary;
        bool operator==(const LeftMouseUp&) const = default;
    };
    struct CursorPosition {
        bool operator==(const CursorPosition&) const = default;
    };
    struct Scroll {
        Dir scroll_direction = Dir::Up;
        uint32_t scroll_amount = 0;
        std::optional<Point> coordinate;
        std::optional<uint32_t> ref;
        std::optional<std::string> text;
        bool operator==(const Scroll&) const = default;
    };
    struct Type {
        std::string text;
        std::optional<TypeMethod> method;
        std::optional<std::string> window;
        std::optional<bool> append;
        std::optional<Rect> expect_change_in;
        std::optional<std::string> action_summary;
        bool operator==(const Type&) const = default;
    };
    struct Key {
        std::string text;
        std::optional<uint32_t> repeat;
        std::optional<std::string> window;
        std::optional<bool> allow_delete;
        std::optional<Rect> expect_change_in;
        std::optional<std::string> action_summary;
        bool operator==(const Key&) const = default;
    };
    struct HoldKey {
        std::string text;
        double duration = 0;
        std::optional<std::string> window;
        std::optional<bool> allow_delete;
        std::optional<Rect> expect_change_in;
        std::optional<std::string> action_summary;
        bool operator==(const HoldKey&) const = default;
    };
    struct Wait {
        double duration = 0;
        bool operator==(const Wait&) const = default;
    };
    struct WaitFor {
        Until until = Until::Settled;
        std::optional<uint64_t> timeout_ms;
        bool operator==(const WaitFor&) const = default;
    };
    struct SwitchDisplay {
        DisplaySel display;
        std::optional<std::string> action_summary;
        bool operator==(const SwitchDisplay&) const = default;
    };
    struct ClipboardRead {
        std::optional<uint64_t> wait_ms;
        std::optional<uint32_t> max_side;
        std::optional<bool> save;
        bool operator==(const ClipboardRead&) const = default;
    };
    struct ClipboardWrite {
        std::optional<std::string> text;
        std::optional<std::string> image_path;
        std::optional<std::vector<std::string>> file_paths;
        std::optional<std::string> action_summary;
        bool operator==(const ClipboardWrite&) const = default;
    };
    struct Layout {
        std::optional<std::string> language;
        std::optional<std::string> action_summary;
        bool operator==(const Layout&) const = default;
    };
    struct Inspect {
        std::optional<Rect> region;
        bool operator==(const Inspect&) const = default;
    };

    using Body = std::variant<Screenshot, Zoom, Click, LeftClickDrag, MouseMove, LeftMouseDown, LeftMouseUp,
                              CursorPosition, Scroll, Type, Key, HoldKey, Wait, WaitFor, SwitchDisplay,
                              ClipboardRead, ClipboardWrite, Layout, Inspect>;

    // The body's alternative always matches the kind (Click for the five click kinds).
    Kind kind = Kind::CursorPosition;
    Body body = CursorPosition{};

    template <class T>
    const T* as() const {
        return std::get_if<T>(&body);
    }
    bool operator==(const Action&) const = default;
};

// Either a whole action or one line of text naming the first fault. A JSON object is read by its "action"
// tag and the kind's keys (others are skipped); a JSON array holds the tag, then every field by position.
// Pure: no state, any thread.
struct ActionRead {
    std::optional<Action> action;
    std::string fault;
};
ActionRead read_action(const nlohmann::json& value);

// The JSON keys of a kind's fields in record order (the array form's positions).
std::vector<std::string_view> field_keys(Kind k);

}  // namespace mcp::tools
