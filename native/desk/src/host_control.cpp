// The host's reading of the viewer's control messages.
#include "desk/host_control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace desk {
namespace {

using Act = HostControl::Act;

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next blank-separated word of `text` from `at`, at most `max` characters (the rest of a
// longer word is left, as a scanf width leaves it).
std::string word(std::string_view text, size_t& at, size_t max) {
    while (at < text.size() && blank(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !blank(text[at]) && at - start < max) ++at;
    return std::string(text.substr(start, at - start));
}

// A decimal number as the display control reads it: leading blanks, a sign, digits; anything
// else reads as 0, and numbers out of range are clamped.
int32_t decimal(const char* value) {
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end == value) return 0;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

HostControl with_text(Act act, std::string_view text = {}) {
    HostControl c;
    c.act = act;
    c.text.assign(text.data(), text.size());
    return c;
}

}  // namespace

HostControl host_control(const char* name, const char* value, bool input_off, int32_t display_now) {
    if (name == nullptr) return {};
    const std::string_view n = name;
    const std::string_view v = value != nullptr ? value : "";
    if (n == "drag-out") return v == "1" ? with_text(Act::drag_out) : HostControl{};
    if (n == "drag-taken") return with_text(Act::drag_taken);
    if (n == "drag-in") return with_text(Act::drag_in, v);
    if (n == "agent") return with_text(Act::agent, v);
    if (n == "field?") {
        size_t at = 0;
        const std::string id = word(v, at, 23);
        return with_text(Act::field, id.empty() ? std::string_view("0") : std::string_view(id));
    }
    if (n == "inspect?") return with_text(Act::inspect, v);
    if (n == "clip?") return with_text(Act::clip_ask);
    if (n == "wallpaper?") return with_text(Act::wallpaper);
    if (n == "ctrl-alt-del") return with_text(Act::ctrl_alt_del);
    if (n == "perms?") return with_text(Act::perms);
    if (n == "layout" && !input_off) return with_text(Act::layout, v);
    if (n == "layout-set") {
        size_t at = 0;
        HostControl c = with_text(Act::layout_set, word(v, at, 15));
        c.id = word(v, at, 23);
        if (c.id.empty()) c.id = "0";
        return c;
    }
    if (n == "video") {
        if (v != "off" && v != "on") return {};
        HostControl c = with_text(Act::video);
        c.paused = v == "off";
        return c;
    }
    if (n == "display") {
        if (v == "all") return {};
        const int32_t number = decimal(std::string(v).c_str());
        if (number < 0 || number == display_now) return {};
        HostControl c = with_text(Act::display);
        c.number = number;
        return c;
    }
    return {};
}

}  // namespace desk
