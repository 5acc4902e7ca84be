// The test input poster: a record of posted events.
#include "platform/headless/input_poster.h"

#include <cstdio>

namespace platform::headless {
namespace {

const char* name_of(PointerButton b) {
    switch (b) {
        case PointerButton::kLeft:
            return "left";
        case PointerButton::kMiddle:
            return "middle";
        case PointerButton::kRight:
            return "right";
        case PointerButton::kBack:
            return "back";
        case PointerButton::kForward:
            return "forward";
    }
    // Reached only for a value outside the listed buttons. Without a default label, a compiler can
    // warn about a new button missing above.
    return "?";
}

}  // namespace

void HeadlessInputPoster::key(int code, bool down) {
    // Each event becomes one line of text in call order: key(30, true) gives "key 30 down".
    events.push_back("key " + std::to_string(code) + (down ? " down" : " up"));
}

void HeadlessInputPoster::button(PointerButton b, bool down) {
    events.push_back(std::string("button ") + name_of(b) + (down ? " down" : " up"));
}

void HeadlessInputPoster::scroll(int dx, int dy) {
    events.push_back("scroll " + std::to_string(dx) + " " + std::to_string(dy));
}

void HeadlessInputPoster::move_to(ScreenPoint p) {
    // Kept so that pointer can report the last move; pointer_known isn't set here, so pointer may
    // still return nullopt.
    at = p;
    events.push_back("move " + std::to_string(p.x) + " " + std::to_string(p.y));
}

void HeadlessInputPoster::text(uint32_t code) {
    char buf[24];
    // Four digits are a minimum: 0x41 gives "text U+0041" and 0x1F600 gives "text U+1F600". Even
    // eight digits fit the buffer.
    std::snprintf(buf, sizeof buf, "text U+%04X", code);
    events.emplace_back(buf);
}

std::optional<ScreenPoint> HeadlessInputPoster::pointer() {
    if (!pointer_known) return std::nullopt;
    return at;
}

void HeadlessInputPoster::session_end() {
    events.emplace_back("session-end");
}

}  // namespace platform::headless
