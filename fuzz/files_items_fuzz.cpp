// The extension's items from a state answer, a listing answer and a fetch answer (the input's
// three parts, split at the first two zero bytes): every item's parent is the root or an item
// before it, names shown in one folder are unique and safe as path parts, and every identifier
// made parses back to its copy.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "desk/place_client.h"
#include "items.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

void check_tree(const std::vector<hvf::HVFItem>& items, const std::set<std::string>& outside) {
    std::set<std::string> made = outside;
    std::map<std::string, std::set<std::string>> shown;
    for (const auto& item : items) {
        CHECK(made.count(item._parent) == 1);
        CHECK(!item.shown.empty() && item.shown != "." && item.shown != "..");
        CHECK(item.shown.find('/') == std::string::npos);
        CHECK(shown[item._parent].insert(item.shown).second);
        CHECK(hvf::hvf_parse(item._ident).has_value());
        made.insert(item._ident);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t a = in.find('\0');
    const size_t b = a == std::string::npos ? std::string::npos : in.find('\0', a + 1);
    const std::string state_line = in.substr(0, a);
    const std::string list_line = a == std::string::npos ? "" : in.substr(a + 1, b - a - 1);
    const std::string fetch_line = b == std::string::npos ? "" : in.substr(b + 1);

    const auto state = desk::place::answer_object(state_line);
    if (!state) return 0;
    const auto items = hvf::hvf_state_items(*state);
    check_tree(items, {hvf::kRoot});
    (void)hvf::anchor_of(*state);
    CHECK(hvf::hvf_gone(items, items).empty());

    const auto list = desk::place::answer_object(list_line);
    const nlohmann::json entries = list ? list->value("entries", nlohmann::json()) : nlohmann::json();
    const auto copies = state->find("copies");
    if (copies != state->end() && copies->is_array()) {
        for (const auto& copy : *copies) {
            const auto c = static_cast<uint32_t>(hvf::number_of(copy, "c"));
            const auto listing = hvf::hvf_listing_items(c, copy, entries);
            // Top-level entries hang below their copy folder, the rest below entries before them.
            std::set<std::string> outside{"c" + std::to_string(c)};
            for (const auto& item : listing) {
                const auto p = hvf::hvf_parse(item._ident);
                CHECK(p && p->copy == c && p->kind != 0);
            }
            check_tree(listing, outside);
        }
    }
    if (const auto fetch = desk::place::answer_object(fetch_line)) {
        (void)desk::place::final_answer(*fetch);
        (void)hvf::number_of(*fetch, "got");
    }
    return 0;
}
