#pragma once
// Reading what a host reports about the focused remote window's accessibility nodes: one header
// line (request id, status, picture size, node count, cut words, application, title), then one
// line per node, parents before children (depth, role, states, box, name, value), TAB-separated
// with escaped texts. Also the numbered listing agents read.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::act::inspect {

struct Elem {
    std::string role;
    std::vector<std::string> states;  // "focused", "selected", "checked", "password", ...
    std::string name;
    std::string value;
    uint64_t depth = 0;  // nodes without a parent are at 0
    // x0, y0, x1, y1 in the reported picture's pixels; x1 and y1 lie just outside the node.
    std::array<int32_t, 4> box{};

    bool operator==(const Elem&) const = default;
};

struct Tree {
    uint64_t id = 0;                 // which request this answers
    std::string status;              // "ok", "empty", or why the host refused
    uint32_t width = 0, height = 0;  // size of the image the boxes are measured in
    std::vector<std::string> cuts;   // limits the host reached before walking the whole window
    std::string app;
    std::string title;
    std::vector<Elem> elements;  // parents before children

    bool operator==(const Tree&) const = default;

    // The whole tree, or nothing when any line breaks the format: never some of its elements
    // alone. Never throws.
    static std::optional<Tree> parse(std::string_view text);
};

// Items split at commas; an empty text or "-" gives no items. Empty items stay.
std::vector<std::string> words(std::string_view text);
// \n, \r and \t decode to LF, CR and TAB; any other escaped character stands for itself; a
// backslash at the very end is dropped.
std::string unescape(std::string_view text);
// TAB, LF and CR as blanks.
std::string one_line(std::string_view text);
// The host's cut words as English phrases, joined by commas.
std::string cut_words(const std::vector<std::string>& cuts);

struct Listing {
    std::string text;  // a numbered row per node (from 1), indented by depth
    std::vector<nlohmann::json> elements;  // {"ref", "role", "depth", ...} per element
};
// With `with_box`, each box is scaled from the tree's picture to a screenshot of sw x sh pixels.
Listing listing(const Tree& tree, bool with_box, uint32_t sw, uint32_t sh);

}  // namespace mcp::act::inspect
