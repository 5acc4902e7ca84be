// Our entry in Codex's TOML configuration. The file is edited as text, line by line, so that
// everything we do not touch keeps its bytes, comments and order: the parse only tells which lines
// are table headers, which lines belong to our entry, and where the mcp_servers sections end.
#include <fmt/format.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/install/install.h"
#include "mcp/install/toml_doc.h"
#include "mcp/utf8.h"

namespace mcp::install {

namespace {

// toml++ 3.3.0's table of non-ASCII white space reaches an "unreachable" point (undefined
// behaviour) for U+00A1 to U+0499, U+2C5E to U+3057 (but U+3000) and U+FB26 to U+FEFE wherever it
// looks for white space: Latin, Greek and Cyrillic letters, CJK punctuation and the first
// Hiragana, the emoji variation selector. Those code points are parsed as other ones of the same
// UTF-8 length that the table answers (U+0500, U+E000), so lines and columns stay as they are;
// every comparison below goes through the same substitution on both sides.
std::string without_unreachable(std::string_view text) {
    std::string out(text);
    const auto at = [&out](size_t i) { return static_cast<unsigned char>(out[i]); };
    const auto tail = [&](size_t i) { return i < out.size() && (at(i) & 0xC0) == 0x80; };
    for (size_t i = 0; i < out.size(); ++i) {
        if (at(i) >= 0xC2 && at(i) <= 0xDF && tail(i + 1)) {
            const unsigned cp = ((at(i) & 0x1Fu) << 6) | (at(i + 1) & 0x3Fu);
            if (cp >= 0xA1 && cp <= 0x499) out.replace(i, 2, "\xD4\x80");
            i += 1;
        } else if (at(i) >= 0xE0 && at(i) <= 0xEF && tail(i + 1) && tail(i + 2)) {
            const unsigned cp = ((at(i) & 0x0Fu) << 12) | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
            const bool cjk = cp >= 0x2C5E && cp <= 0x3057 && cp != 0x3000;
            if (cjk || (cp >= 0xFB26 && cp <= 0xFEFE)) out.replace(i, 3, "\xEE\x80\x80");
            i += 2;
        }
    }
    return out;
}

}  // namespace

std::optional<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(without_unreachable(text));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

namespace {

using Path = std::vector<std::string>;

bool under_ours(const Path& p) { return p.size() >= 2 && p[0] == "mcp_servers" && p[1] == kServer; }
bool under_servers(const Path& p) { return !p.empty() && p[0] == "mcp_servers"; }

// The file cut into lines, each with its line end.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The byte of a line at a column counted in code points from 1 (the first line without its BOM).
std::optional<char> char_at(std::string_view line, uint32_t column, bool first) {
    if (first && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    size_t i = 0;
    for (uint32_t c = 1; c < column && i < line.size(); ++c) {
        const auto lead = static_cast<unsigned char>(line[i]);
        i += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    }
    if (i >= line.size()) return std::nullopt;
    return line[i];
}

bool blank_or_comment(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos || line[first] == '#';
}

struct Layout {
    std::map<size_t, Path> headers;  // header line (from 0) -> the deepest table it opens
    std::vector<bool> continued;     // lines that continue a multi-line value
    std::vector<std::pair<size_t, size_t>> ours;  // key-value items of our entry: first, last line
};

class Scan {
  public:
    Scan(const std::vector<std::string_view>& lines, Layout& out) : lines_(lines), out_(out) {
        out_.continued.assign(lines.size(), false);
    }

    void table(const toml::table& t, const Path& path) {
        for (const auto& [key, node] : t) {
            Path child = path;
            child.emplace_back(key.str());
            if (const auto* sub = node.as_table(); sub && !sub->is_inline()) {
                header(*sub, child);
                table(*sub, child);
            } else if (const auto* arr = node.as_array(); arr && arr->is_array_of_tables() &&
                                                         all_standard(*arr)) {
                for (const auto& element : *arr) {
                    header(*element.as_table(), child);
                    table(*element.as_table(), child);
                }
            } else {
                value(key, node, child);
            }
        }
    }

  private:
    static bool all_standard(const toml::array& arr) {
        for (const auto& e : arr)
            if (e.as_table()->is_inline()) return false;
        return true;
    }

    void header(const toml::table& t, const Path& path) {
        const auto& at = t.source().begin;
        if (at.line == 0 || at.line > lines_.size()) return;
        const size_t line = at.line - 1;
        if (char_at(lines_[line], at.column, line == 0) != '[') return;
        auto& known = out_.headers[line];
        if (path.size() > known.size()) known = path;
    }

    void value(const toml::key& key, const toml::node& node, const Path& path) {
        const auto& src = node.source();
        if (src.begin.line == 0) return;
        for (size_t l = src.begin.line; l < src.end.line && l < lines_.size(); ++l)
            out_.continued[l] = true;
        if (under_ours(path)) {
            const size_t first = std::min(key.source().begin.line, src.begin.line);
            if (first > 0) out_.ours.emplace_back(first - 1, src.end.line - 1);
        }
    }

    const std::vector<std::string_view>& lines_;
    Layout& out_;
};

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += ch;
        }
    }
    return out + "\"";
}

// The document without our entry, and without an mcp_servers table that only held it: what must
// stay equal through an edit.
toml::table without_ours(toml::table doc) {
    if (auto* servers = doc["mcp_servers"].as_table()) {
        servers->erase(kServer);
        if (servers->empty()) doc.erase("mcp_servers");
    }
    return doc;
}

// Printed form, for comparing documents: a not-a-number value never equals itself.
std::string printed(const toml::node& node) {
    std::ostringstream text;
    text << toml::toml_formatter(node);
    return text.str();
}

// Our entry as a parse of the edited text gives it back.
toml::table our_table(const std::string& bin) {
    return toml::table{{"command", without_unreachable(lossy_utf8(bin))}, {"args", toml::array{"--mcp"}}};
}

}  // namespace

Outcome<std::string> toml_after(const std::optional<std::string>& file, const std::string& path,
                                const std::optional<std::string>& bin) {
    const std::string_view text = file ? std::string_view(*file) : std::string_view();
    const auto not_toml = fmt::format("{} is not TOML: edit it by hand", path);
    auto doc = parse_toml(text);
    if (!doc) return Fault{not_toml};
    if (const auto* servers = doc->get("mcp_servers")) {
        const auto* t = servers->as_table();
        if (!t || t->is_inline()) return Fault{"mcp_servers is not a table"};
    }

    const auto lines = lines_of(text);
    Layout layout;
    Scan(lines, layout).table(*doc, {});

    std::vector<bool> drop(lines.size(), false);
    std::optional<size_t> anchor, first_dropped;
    for (auto it = layout.headers.begin(); it != layout.headers.end(); ++it) {
        const size_t start = it->first;
        const auto next = std::next(it);
        size_t end = next == layout.headers.end() ? lines.size() : next->first;
        // Comment and blank lines just above the next header belong to what follows.
        while (end > start + 1 && blank_or_comment(lines[end - 1]) && !layout.continued[end - 1])
            --end;
        if (under_ours(it->second)) {
            for (size_t l = start; l < end; ++l) drop[l] = true;
            if (!first_dropped) first_dropped = start;
        } else if (under_servers(it->second)) {
            anchor = end;
        }
    }
    for (const auto& [first, last] : layout.ours)
        for (size_t l = first; l <= last && l < lines.size(); ++l) drop[l] = true;

    const bool crlf = [&] {
        const auto nl = text.find('\n');
        return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r';
    }();
    const std::string nl = crlf ? "\r\n" : "\n";
    const size_t at = anchor ? *anchor : first_dropped ? *first_dropped : lines.size();

    std::string out;
    out.reserve(text.size() + 128);
    auto insert = [&] {
        if (!bin) return;
        if (!out.empty() && out.back() != '\n') out += nl;
        if (!out.empty()) {
            // A blank line between the section before and ours.
            const auto last = std::string_view(out).substr(0, out.size() - 1).rfind('\n');
            const auto prev = std::string_view(out).substr(last == std::string::npos ? 0 : last + 1);
            if (prev.find_first_not_of(" \t\r\n\xEF\xBB\xBF") != std::string_view::npos) out += nl;
        }
        out += fmt::format("[mcp_servers.{}]{}command = {}{}args = [\"--mcp\"]{}", kServer, nl,
                           toml_string(lossy_utf8(*bin)), nl, nl);
    };
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l == at) insert();
        if (!drop[l]) out += lines[l];
    }
    if (at == lines.size()) insert();

    // The edit keeps everything else as it was, or it is not written.
    const auto again = parse_toml(out);
    const auto refused = fmt::format("{} cannot be changed safely: edit it by hand", path);
    if (!again || printed(without_ours(*again)) != printed(without_ours(*doc))) return Fault{refused};
    const auto* now = (*again)["mcp_servers"][kServer].node();
    if (bin ? !now || printed(*now) != printed(our_table(*bin)) : now != nullptr) return Fault{refused};
    return out;
}

bool toml_connected(const std::string& text) {
    const auto doc = parse_toml(text);
    if (!doc) return false;
    const auto* servers = doc->get("mcp_servers");
    const auto* t = servers ? servers->as_table() : nullptr;
    const auto* ours = t ? t->get(kServer) : nullptr;
    return ours && ours->is_table();
}

}  // namespace mcp::install
