#pragma once
// The host's answer about the accessibility nodes of the remote window in front, read: a first
// line about the whole answer, then a line for each node with its fields between tabs and its
// texts escaped, a node always after the one that holds it. Also the list agents are shown.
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
    uint64_t depth = 0;  // 0 for top-level nodes
    // Left, top, right, bottom in the answer's picture pixels; right and bottom are exclusive.
    std::array<int32_t, 4> box{};

    bool operator==(const Elem&) const = default;
};

struct Tree {
    uint64_t id = 0;                 // which request this answers
    std::string status;              // "ok", "empty", or why the host refused
    uint32_t width = 0, height = 0;  // size of the image the boxes are measured in
    std::vector<std::string> cuts;   // why the host stopped short of the whole window, if it did
    std::string app;
    std::string title;
    std::vector<Elem> elements;  // each after its container

    bool operator==(const Tree&) const = default;

    // All of it or, when a single line is malformed, nothing; no partial trees, no exceptions.
    static std::optional<Tree> parse(std::string_view text);
};

// The comma-separated list; "" and "-" mean an empty list, and blank entries are kept.
std::vector<std::string> words(std::string_view text);
// Undoes the escaping: \n, \r, \t become their control characters, a backslash before anything
// else is removed, and a trailing lone backslash vanishes.
std::string unescape(std::string_view text);
// Tabs and line breaks replaced by spaces.
std::string one_line(std::string_view text);
// Why the host stopped short, as readable text separated by commas.
std::string cut_words(const std::vector<std::string>& cuts);

struct Listing {
    std::string text;  // one row per node, numbered from 1 and indented by its depth
    std::vector<nlohmann::json> elements;  // {"ref", "role", "depth", ...} per element
};
// With `with_box`, each box is scaled from the tree's picture to a screenshot of sw x sh pixels.
Listing listing(const Tree& tree, bool with_box, uint32_t sw, uint32_t sh);

}  // namespace mcp::act::inspect
