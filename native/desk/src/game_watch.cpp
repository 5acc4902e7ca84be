// The host's game watch rules.
#include "desk/game_watch.h"

#include <algorithm>
#include <cctype>

namespace desk {
namespace {

// The test is a strict "greater than", so a pointer hidden for 149,999 us is still free and one
// hidden for 150,000 us is held.
constexpr uint64_t kHeldAfterUs = 149'999;
// Compared with <=, so a changed text may go out from 250,000 us after the last one sent.
constexpr uint64_t kResendAfterUs = 249'999;

// The field cut before a partly kept UTF-8 character at `max` bytes, tabs and line ends made
// blanks.
std::string field(const std::string& text, size_t max) {
    // The result can be shorter than max. If text[max] is a continuation byte, n moves back to
    // that character's first byte, which is then dropped with the rest of the character.
    size_t n = std::min(text.size(), max);
    if (n < text.size()) {
        // Back to the start of the character the cut falls into.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::string out = text.substr(0, n);
    // The tab is the separator in game_front_text, so a tab left in a title would shift the fields
    // after it.
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return out;
}

}  // namespace

bool game_program(const std::string& path) {
    std::string p = path;
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) {
        return c == '\\' ? '/' : static_cast<char>(std::tolower(c));
    });
    // Entries are lower case with forward slashes because the path was brought to that form above.
    // A match anywhere in the path counts, whatever the drive or parent folder.
    static const char* const kLibraries[] = {"/steamapps/common/", "/epic games/",
                                             "/xboxgames/",        "/gog galaxy/games/",
                                             "/riot games/",       "/ubisoft game launcher/games/",
                                             "/ea games/",         "/battle.net/"};
    return std::any_of(std::begin(kLibraries), std::end(kLibraries),
                       [&](const char* lib) { return p.find(lib) != std::string::npos; });
}

std::string game_front_text(const platform::FrontWindow& front, bool held) {
    if (front.app.empty()) return {};
    std::string flags;
    if (front.full_screen) flags += 'F';
    if (held) flags += 'H';
    if (game_program(front.program)) flags += 'S';
    // The two tabs before the flags leave an empty field between title and flags. At most 127 +
    // 199 bytes of text, three tabs and three flags make 332 bytes.
    return field(front.app, 127) + "\t" + field(front.title, 199) + "\t\t" + flags;
}

GameTick game_tick(GameWatch& w, uint64_t now_us, bool pointer_hidden,
                   const platform::FrontWindow& front) {
    GameTick out;
    // Each change of visibility restarts the clock, so short hidden spells do not add up. Showing
    // the pointer ends the hold on the same tick.
    if (pointer_hidden != w.hidden) {
        w.hidden = pointer_hidden;
        w.hidden_since_us = now_us;
    }
    const bool held = w.hidden && now_us - w.hidden_since_us > kHeldAfterUs;
    if (held != w.held) {
        w.held = held;
        out.mouse_held = held;
    }
    std::string text = game_front_text(front, w.held);
    if (w.sent_once && text == w.last_sent) return out;
    // A text held back here is not stored. With a send at 0 and a change at 100,000, the first
    // tick from 250,000 on sends whatever is current then, or nothing if the text has changed
    // back.
    if (w.sent_once && now_us - w.last_sent_us <= kResendAfterUs) return out;  // a later tick
    w.last_sent = text;
    w.last_sent_us = now_us;
    w.sent_once = true;
    out.game_front = std::move(text);
    return out;
}

}  // namespace desk
