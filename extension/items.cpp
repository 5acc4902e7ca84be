// Identifiers and items of the extension's tree.
#include "items.h"

#include <charconv>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "desk/place_paths.h"

namespace hvf {
namespace {

// Plain decimal digits that fit 32 bits, all of `text`.
std::optional<uint32_t> decimal(std::string_view text) {
    uint32_t v = 0;
    // An empty text, a sign or a leading space is refused here, so the parser only starts on a
    // digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars sets ec when the value passes 32 bits and stops at the first character that is no
    // digit: "4294967296" fails by ec, "12x" by end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A missing key and a value of another type both give the empty string, so an odd answer never
// makes get() throw.
std::string text_of(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Any other kind, or none, counts as a file.
bool folder_of(const json& object) {
    return text_of(object, "kind") == "folder";
}

// An empty name would make an empty path part, which a path lookup cannot match.
std::string name_or_mark(std::string name) {
    return name.empty() ? "_" : name;
}

// The reference points into `object` or at the shared empty array, so `object` must outlive its
// use. Callers can loop over the result without checking it first.
const json& array_of(const json& object, const char* key) {
    static const json empty = json::array();
    if (!object.is_object()) return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// Each folder's items get their shown names, in the items' order.
void show(std::vector<HVFItem>& items, const std::unordered_map<std::string, std::string>& fixed) {
    // Indices are grouped by parent so that names are worked out folder by folder: equal names in
    // different folders do not affect each other. shown[j] belongs to members[j], which ties the
    // result back to the item.
    std::map<std::string, std::vector<size_t>> by_parent;
    for (size_t i = 0; i < items.size(); ++i) by_parent[items[i]._parent].push_back(i);
    for (const auto& [parent, members] : by_parent) {
        std::vector<std::string> names;
        for (size_t i : members) names.push_back(items[i]._name);
        const auto shown = desk::place::shown_names(names);
        for (size_t j = 0; j < members.size(); ++j) items[members[j]].shown = shown[j];
    }
    // The fixed names go in last and win over those worked out from the siblings above.
    for (auto& item : items) {
        if (const auto it = fixed.find(item._ident); it != fixed.end()) item.shown = it->second;
    }
}

}  // namespace

uint64_t number_of(const json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    // Unsigned values are read directly, since one above the signed 64-bit maximum would come out
    // negative through int64_t and be turned into 0.
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const int64_t v = it->get<int64_t>();
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

std::optional<Parsed> hvf_parse(std::string_view ident) {
    // The shortest identifier is "c" with one digit.
    if (ident.size() < 2 || ident[0] != 'c') return std::nullopt;
    ident.remove_prefix(1);
    const size_t dot = ident.find('.');
    const auto copy = decimal(ident.substr(0, dot));
    if (!copy) return std::nullopt;
    // Without a dot the substr above took the whole rest, so "c7" gives {7, 0, 0}.
    if (dot == std::string_view::npos) return Parsed{*copy, 0, 0};
    const std::string_view rest = ident.substr(dot + 1);
    if (rest.size() < 2 || (rest[0] != 't' && rest[0] != 'e')) return std::nullopt;
    const auto index = decimal(rest.substr(1));
    if (!index) return std::nullopt;
    // "c7.e12" ends here as {7, 'e', 12}; "c7.t0.x" does not, because decimal() must use up all of
    // "0.x".
    return Parsed{*copy, rest[0], *index};
}

std::vector<HVFItem> hvf_state_items(const json& state) {
    std::vector<HVFItem> items;
    for (const json& copy : array_of(state, "copies")) {
        if (!copy.is_object()) continue;
        // The cast keeps the number within the 32 bits that hvf_parse accepts when the identifier
        // comes back.
        const std::string folder = "c" + std::to_string(static_cast<uint32_t>(number_of(copy, "c")));
        items.push_back(HVFItem{folder, kRoot, folder, true, 0, 0, {}});
        for (const json& top : array_of(copy, "tops")) {
            if (!top.is_object()) continue;
            // The time stays 0 here; Provider's attr_of takes it from the listing once that is
            // cached.
            items.push_back(HVFItem{
                folder + ".t" + std::to_string(static_cast<uint32_t>(number_of(top, "k"))),
                folder, name_or_mark(text_of(top, "name")), folder_of(top), number_of(top, "size"),
                0, {}});
        }
    }
    // Names can be given only now, because each depends on all the items of its folder.
    show(items, {});
    return items;
}

std::vector<HVFItem> hvf_listing_items(uint32_t c, const json& copy, const json& entries) {
    const std::string folder = "c" + std::to_string(c);
    // For each name, the indices of the tops that bear it, in the state's order. Tops a (0), b
    // (1), a (2) give a the queue {0, 2}: the first top-level entry "a" becomes ".t0" and the
    // second ".t2".
    std::unordered_map<std::string, std::deque<uint32_t>> tops;
    // The tops' shown names come from the state's order, so that both forms of a top show alike.
    std::vector<std::string> top_names;
    std::vector<uint32_t> top_index;
    for (const json& top : array_of(copy, "tops")) {
        if (!top.is_object()) continue;
        const std::string name = name_or_mark(text_of(top, "name"));
        const auto k = static_cast<uint32_t>(number_of(top, "k"));
        tops[name].push_back(k);
        top_names.push_back(name);
        top_index.push_back(k);
    }
    std::unordered_map<std::string, std::string> fixed;
    const auto shown = desk::place::shown_names(top_names);
    for (size_t j = 0; j < shown.size(); ++j) {
        fixed.emplace(folder + ".t" + std::to_string(top_index[j]), shown[j]);
    }

    std::vector<HVFItem> items;
    // Filled as entries are accepted, so a folder has to come before what lies in it.
    std::unordered_map<std::string, std::string> ident_of;  // entry path -> identifier
    std::unordered_set<std::string> used;
    for (const json& entry : entries.is_array() ? entries : json::array()) {
        if (!entry.is_object()) continue;
        const std::string path = text_of(entry, "path");
        const size_t slash = path.rfind('/');
        std::string ident, parent;
        if (slash == std::string::npos) {
            auto queue = tops.find(name_or_mark(path));
            // Leaving the entry out of ident_of also drops its descendants, whose parent lookup
            // then fails.
            if (queue == tops.end() || queue->second.empty()) continue;
            ident = folder + ".t" + std::to_string(queue->second.front());
            queue->second.pop_front();
            parent = folder;
        } else {
            // The parent of "a/b/c" is looked up as "a/b".
            const auto p = ident_of.find(path.substr(0, slash));
            if (p == ident_of.end()) continue;
            ident = folder + ".e" + std::to_string(static_cast<uint32_t>(number_of(entry, "i")));
            parent = p->second;
        }
        // An identifier twice (an index or a top given twice) would be two items at one name.
        if (!used.insert(ident).second) continue;
        // When two tops share a path, the later one takes over the key, so the entries that follow
        // it go under it.
        ident_of[path] = ident;
        items.push_back(HVFItem{ident, parent,
                                name_or_mark(slash == std::string::npos ? path
                                                                        : path.substr(slash + 1)),
                                folder_of(entry), number_of(entry, "size"),
                                number_of(entry, "mtime"), {}});
    }
    show(items, fixed);
    return items;
}

std::array<uint8_t, 12> anchor_of(const json& state) {
    std::array<uint8_t, 12> a{};
    const auto run = static_cast<uint32_t>(number_of(state, "run"));
    const uint64_t gen = number_of(state, "gen");
    // Shifting fixes the byte order on any machine: run 1 and gen 258 give 01 00 00 00, then 02 01
    // and six zero bytes.
    for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(run >> (8 * i));
    for (int i = 0; i < 8; ++i) a[4 + i] = static_cast<uint8_t>(gen >> (8 * i));
    return a;
}

std::vector<std::string> hvf_gone(const std::vector<HVFItem>& before,
                                  const std::vector<HVFItem>& now) {
    // Only identifiers are compared; an item whose name or size changed is not gone.
    std::unordered_set<std::string> kept;
    for (const auto& item : now) kept.insert(item._ident);
    std::vector<std::string> gone;
    for (const auto& item : before) {
        if (!kept.count(item._ident)) gone.push_back(item._ident);
    }
    return gone;
}

}  // namespace hvf
