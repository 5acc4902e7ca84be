// Key chords and modifier lists as agents write them: a chord is its parts' usages with modifiers
// before the main key, or one of the two error texts; a modifier list holds one modifier per part;
// one name alone reads the same as a chord of one key; every error text is valid UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/act/compare.h"
#include "mcp/keys.h"
#include "mcp/utf8.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

using mcp::keys::Usage;
using mcp::keys::Usages;

bool is_modifier(Usage u) {
    return u >= 0xE0 && u <= 0xE7;
}

std::size_t part_count(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '+')) + 1;
}

void check_chord(std::string_view text) {
    const auto got = mcp::keys::chord(text);
    if (const auto* error = std::get_if<std::string>(&got)) {
        CHECK(error->starts_with("not a key: \"") || error->starts_with("unknown key \""));
        CHECK(mcp::valid_utf8(*error));
        return;
    }
    const Usages& keys = std::get<Usages>(got);
    CHECK(keys.size() == part_count(text));
    CHECK(std::all_of(keys.begin(), keys.end() - 1, is_modifier));
    CHECK(keys.back() >= 0x04 && keys.back() <= 0xE7);
    // Whatever the chord, these only classify it.
    const auto d = mcp::act::deletes(keys);
    CHECK(d == mcp::act::Deletes::kToTrash || d == mcp::act::Deletes::kForGood ||
          d == mcp::act::Deletes::kNothing);
    if (mcp::keys::is_copy(keys)) CHECK(keys.size() >= 2);
}

void check_modifiers(std::string_view text) {
    const auto got = mcp::keys::modifiers(text);
    if (const auto* error = std::get_if<std::string>(&got)) {
        CHECK(error->starts_with("not a modifier: \""));
        CHECK(mcp::valid_utf8(*error));
        return;
    }
    const Usages& keys = std::get<Usages>(got);
    CHECK(keys.size() == part_count(text));
    CHECK(std::all_of(keys.begin(), keys.end(), is_modifier));
}

// Without a "+", a chord is the one key its text names.
void check_one_name(std::string_view text) {
    if (text.empty() || text.find('+') != std::string_view::npos) return;
    const auto one = mcp::keys::usage(text);
    const auto got = mcp::keys::chord(text);
    const auto* keys = std::get_if<Usages>(&got);
    CHECK(one.has_value() == (keys != nullptr));
    if (one) CHECK(keys->size() == 1 && keys->front() == *one);
}

// A character typed without Shift is also a key by its own name, unless it is white space.
void check_ascii(unsigned char c) {
    const auto typed = mcp::keys::ascii(c);
    if (c >= 0x80 || c == '\r') CHECK(!typed);
    if (!typed || typed->shift || c == ' ' || c == '\t' || c == '\n') return;
    CHECK(mcp::keys::usage(std::string(1, static_cast<char>(c))) == typed->usage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_chord(text);
    check_modifiers(text);
    check_one_name(text);
    if (size > 0) check_ascii(data[0]);
    return 0;
}
