#pragma once
// Reads the host's accessibility answer for the window in front; lists it for agents.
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
    std::vector<std::string> states;
    std::string name;
    std::string value;
    uint64_t depth = 0;
    // In the answer's picture pixels, the far edges excluded.
    std::array<int32_t, 4> box{};

    bool operator==(const Elem&) const = default;
};

struct Tree {
    uint64_t id = 0;                 // which request this answers
    std::string status;
    uint32_t width = 0, height = 0;  // size of the image the boxes are measured in
    std::vector<std::string> cuts;
    std::string app;
    std::string title;
    std::vector<Elem> elements;

    bool operator==(const Tree&) const = default;

    // A half-read tree would mislead an agent: one bad line gives none.
    static std::optional<Tree> parse(std::string_view text);
};

std::vector<std::string> words(std::string_view text);
std::string unescape(std::string_view text);
std::string one_line(std::string_view text);
std::string cut_words(const std::vector<std::string>& cuts);

struct Listing {
    std::string text;  // one row per node, numbered from 1 and indented by its depth
    std::vector<nlohmann::json> elements;  // one object per element
};
// With `with_box`, each box is scaled from the tree's picture to a screenshot of sw x sh pixels.
Listing listing(const Tree& tree, bool with_box, uint32_t sw, uint32_t sh);

}  // namespace mcp::act::inspect
