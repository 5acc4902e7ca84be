// Reading the host's element trees and listing their elements for agents.
#include "mcp/act/element_tree.h"

#include <algorithm>

#include <fmt/format.h>

#include "mcp/decimal.h"
#include "mcp/escapes.h"
#include "mcp/quote.h"

namespace mcp::act::inspect {
namespace {

// Minimum counts, not exact ones: Tree::parse reads header fields up to index 6 and elem_of reads
// up to index 5, so extra trailing fields are ignored, while a smaller constant would let those
// indexes run past the end.
constexpr std::size_t kHeaderFields = 7;
constexpr std::size_t kElemFields = 6;
constexpr uint64_t kMaxIndent = 8;

// Never returns an empty vector: empty text gives one empty piece, and "a,,b" gives three with a
// blank in the middle. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        const auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// Items that are not numbers are dropped, so "1,2,x,3,4" is still a box.
std::optional<std::array<int32_t, 4>> box_of(std::string_view field) {
    std::array<int32_t, 4> box{};
    std::size_t n = 0;
    for (const auto item : split(field, ',')) {
        const auto v = decimal_i32(item);
        if (!v) continue;
        // A fifth number rejects the box instead of being ignored, and the test comes before the
        // write, so n never indexes past the array.
        if (n == box.size()) return std::nullopt;
        box[n++] = *v;
    }
    if (n != box.size()) return std::nullopt;
    return box;
}

std::optional<Elem> elem_of(std::string_view line) {
    // The line is cut at real tabs before any text is unescaped, so a tab escaped inside a name or
    // value cannot shift the fields after it.
    const auto f = split(line, '\t');
    if (f.size() < kElemFields) return std::nullopt;
    const auto box = box_of(f[3]);
    const auto depth = decimal_u64(f[0]);
    if (!box || !depth) return std::nullopt;
    return Elem{std::string(f[1]), words(f[2]), unescape(f[4]), unescape(f[5]), *depth, *box};
}

std::string_view phrase(std::string_view cut) {
    if (cut == "nodes") return "300 elements at most";
    if (cut == "visits") return "a very big window";
    if (cut == "time") return "300 ms at most";
    if (cut == "size") return "48 KB at most";
    if (cut == "depth") return "32 levels at most";
    return "a limit";
}

// Outward: a box never shrinks away from what it covered in the host's picture.
std::array<int64_t, 4> scaled(const std::array<int32_t, 4>& b, int64_t sw, int64_t sh, int64_t tw,
                              int64_t th) {
    // For coordinates from zero up, left and top round down while right and bottom round up: going
    // from width 300 to 100, a span of 10 to 20 becomes 3 to 7. The 64-bit products hold any
    // 32-bit coordinate times any 32-bit size.
    return {b[0] * sw / tw, b[1] * sh / th, (b[2] * sw + tw - 1) / tw, (b[3] * sh + th - 1) / th};
}

}  // namespace

std::optional<Tree> Tree::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lines = split(text, '\n');
    const auto head = split(lines[0], '\t');
    if (head.size() < kHeaderFields) return std::nullopt;
    const auto x = head[2].find('x');
    if (x == std::string_view::npos) return std::nullopt;
    Tree t;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Blank lines are skipped, so an answer that ends in a line break is not rejected for its
        // empty last piece.
        if (lines[i].empty()) continue;
        auto e = elem_of(lines[i]);
        if (!e) return std::nullopt;
        t.elements.push_back(std::move(*e));
    }
    const auto id = decimal_u64(head[0]);
    const auto width = decimal_u32(head[2].substr(0, x));
    const auto height = decimal_u32(head[2].substr(x + 1));
    // These three are checked before they are dereferenced; a failure here discards the elements
    // already read.
    if (!id || !width || !height) return std::nullopt;
    t.id = *id;
    t.status = std::string(head[1]);
    t.width = *width;
    t.height = *height;
    t.cuts = words(head[4]);
    t.app = unescape(head[5]);
    t.title = unescape(head[6]);
    return t;
}

std::vector<std::string> words(std::string_view text) {
    if (text.empty() || text == "-") return {};
    std::vector<std::string> out;
    for (const auto w : split(text, ',')) out.emplace_back(w);
    return out;
}

std::string unescape(std::string_view text) {
    return unescape_host(text, StrayBackslash::dropped);
}

// Swaps characters one for one, so the length stays the same; listing uses it to keep a name with
// line breaks inside its single row.
std::string one_line(std::string_view text) {
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return out;
}

std::string cut_words(const std::vector<std::string>& cuts) {
    std::string out;
    // Reasons keep their order, so "time" then "depth" reads "300 ms at most, 32 levels at most";
    // a reason unknown to phrase still shows as "a limit".
    for (const auto& c : cuts) {
        if (!out.empty()) out += ", ";
        out += phrase(c);
    }
    return out;
}

Listing listing(const Tree& tree, bool with_box, uint32_t sw, uint32_t sh) {
    // A tree may report a width or height of 0, and scaled divides by both, so they are raised to
    // at least 1.
    const int64_t tw = std::max<int64_t>(tree.width, 1), th = std::max<int64_t>(tree.height, 1);
    Listing out;
    out.elements.reserve(tree.elements.size());
    std::size_t n = 0;
    for (const auto& e : tree.elements) {
        // Counted before use, so the number in the text row and "ref" in the object are the same,
        // and ref - 1 is the index in tree.elements.
        ++n;
        nlohmann::json obj = {{"ref", n}, {"role", e.role}, {"depth", e.depth}};
        // Depth 3 indents by 6 spaces and depth 20 by 16. Capping before the doubling keeps a huge
        // depth from the host from building a huge string; the object keeps the real depth.
        out.text += fmt::format("{}[{}] {}", std::string(2 * std::min(e.depth, kMaxIndent), ' '), n,
                                e.role);
        // Empty names, values and states leave their key out of the object instead of storing an
        // empty one. The object gets the raw name, the row the flattened one.
        if (!e.name.empty()) {
            out.text += fmt::format(" «{}»", one_line(e.name));
            obj["name"] = e.name;
        }
        if (!e.value.empty()) {
            out.text += " " + mcp::quoted(e.value);
            obj["value"] = e.value;
        }
        if (!e.states.empty()) {
            out.text += fmt::format(" ({})", fmt::join(e.states, ", "));
            obj["state"] = e.states;
        }
        if (with_box) {
            const auto b = scaled(e.box, sw, sh, tw, th);
            out.text += fmt::format(" [{},{},{},{}]", b[0], b[1], b[2], b[3]);
            obj["box"] = b;
        }
        out.text += '\n';
        out.elements.push_back(std::move(obj));
    }
    return out;
}

}  // namespace mcp::act::inspect
