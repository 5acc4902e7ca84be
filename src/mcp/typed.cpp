// Whether typed text may go into the focused field, can be checked there, and arrived.
#include "mcp/typed.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "mcp/quote.h"
#include "mcp/utf16.h"

namespace mcp::typed {
namespace {

using field::Field;

// Windows executables, macOS bundle identifiers, then what a Linux host names a terminal by: its
// GTK application id, else its window class, else its program file.
constexpr std::array<std::string_view, 31> kTerminals = {
    "cmd.exe",
    "pwsh.exe",
    "powershell.exe",
    "conhost.exe",
    "openconsole.exe",
    "windowsterminal.exe",
    "mintty.exe",
    "putty.exe",
    "kitty.exe",
    "alacritty.exe",
    "wezterm-gui.exe",
    "com.apple.terminal",
    "com.googlecode.iterm2",
    "net.kovidgoyal.kitty",
    "org.alacritty",
    "co.zeit.hyper",
    "com.mitchellh.ghostty",
    "com.github.wez.wezterm",
    "xterm",
    "uxterm",
    "org.gnome.terminal",
    "gnome-terminal",
    "xfce4-terminal",
    "mate-terminal",
    "lxterminal",
    "kitty",
    "alacritty",
    "com.gexperts.tilix",
    "tilix",
    "terminator",
    "konsole",
};

constexpr std::string_view kPassword = "a password field: its text is not read";
constexpr std::string_view kNoCaret = "the field does not tell where its caret is";
constexpr std::string_view kDisagree = "the field's text and length there do not agree";

std::string_view select_all(bool mac) {
    return mac ? "cmd+a with window" : "ctrl+a with window";
}

bool text_role(std::string_view role) {
    return role == "edit" || role == "combobox" || role == "document";
}

// The host's numbers are 64-bit: sums of two of them are taken in 128 bits so that none wraps
// past a check and slices outside a text.
using Wide = unsigned __int128;

std::u16string_view units(const std::u16string& text, Wide from, Wide to) {
    return std::u16string_view(text).substr(static_cast<std::size_t>(from),
                                            static_cast<std::size_t>(to - from));
}

// `before`'s shown text with the selection replaced by what was typed: the text when keys were
// lost, compared whole.
Verdict lost(const std::u16string& shown, Wide sel_from, Wide sel_to, std::string_view text,
             const std::string& got) {
    const std::string want = from_utf16(units(shown, 0, sel_from)) + std::string(text) +
                             from_utf16(units(shown, sel_to, shown.size()));
    auto [w, g] = clipped(want, got);
    return Differs{std::move(w), std::move(g)};
}

}  // namespace

bool terminal(std::string_view app) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(app.data(), static_cast<int32_t>(app.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower.rfind("dev.warp.", 0) == 0 ||
           std::find(kTerminals.begin(), kTerminals.end(), lower) != kTerminals.end();
}

std::optional<std::string> unchecked(const Field& f, std::string_view text) {
    if (f.password) return std::string(kPassword);
    if (!f.value || !text_role(f.role)) {
        return "the focus is on a " + f.role + ", not on a text field";
    }
    if (f.readonly) return "the field is read-only";
    if (!f.selection || !f.length || !f.from) return std::string(kNoCaret);
    if (!f.cut && (*f.from != 0 || utf16_length(*f.value) != *f.length)) {
        return std::string(kDisagree);
    }
    if (text.find('\t') != std::string_view::npos) return "a Tab moves the focus";
    if (!f.multiline && text.find_first_of("\n\r") != std::string_view::npos) {
        return "a Return submits a one-line field: type the text without it and press Return with "
               "key, then it is checked";
    }
    return std::nullopt;
}

bool own(const Field& f, const std::optional<Field>& last) {
    return last && last->role == f.role && last->name == f.name && last->value == f.value &&
           last->from == f.from;
}

bool not_empty(const Field& f, bool own) {
    return !f.multiline && (f.role == "edit" || f.role == "combobox") && !f.password && f.value &&
           !f.readonly && f.selection && f.selection->second == 0 && f.length && *f.length != 0 &&
           (f.cut || (f.from == 0u && utf16_length(*f.value) == *f.length)) && !own;
}

std::string refusal(const Field& f, bool mac) {
    return fmt::format(
        "the field already holds {} and none of it is selected: nothing was typed, it would have "
        "gone next to that text. To replace it, select it (click into the field, then key {}) and "
        "type again; to add to it, call type again with append: true",
        mcp::quoted(clip(f.value.value_or(""), 0)), select_all(mac));
}

bool fits(const Field& f) {
    if (f.cut) return true;
    return f.from == 0u && f.value && f.length && utf16_length(*f.value) == *f.length;
}

namespace {

// Why the two reports cannot be compared at all, before any position is looked at.
std::optional<Unchecked> unreadable(const Field& before, const Field& after) {
    if (after.role != before.role || after.name != before.name) {
        return Unchecked{"the focus moved to another element while typing"};
    }
    if (after.password) return Unchecked{std::string(kPassword)};
    if (!before.selection || !before.length || !after.length) {
        return Unchecked{std::string(kNoCaret)};
    }
    if (!fits(before) || !fits(after)) return Unchecked{std::string(kDisagree)};
    if (!after.value || !before.value || !before.from || !after.from) {
        return Unchecked{"the field does not tell its text"};
    }
    return std::nullopt;
}

}  // namespace

Verdict verdict(const Field& before, std::string_view text, const Field& after) {
    if (auto why = unreadable(before, after)) return *std::move(why);
    const std::u16string shown = to_utf16(*before.value);
    const std::u16string read = to_utf16(*after.value);
    const Wide C = *before.from, o = shown.size(), f = *after.from, l = read.size();
    const Wide G = before.selection->first, u = before.selection->second;
    const Wide L = *before.length, M = *after.length;
    if (G < C || G + u > C + o) return Unchecked{"the field did not show its caret"};

    // What follows the selection must stay; the typed text ends where that tail begins.
    const Wide tail = L > G + u ? L - (G + u) : 0;
    if (M < tail || M - tail < G) return lost(shown, G - C, G + u - C, text, *after.value);
    const Wide end = M - tail;
    if (G < f || end > f + l) {
        return Unchecked{
            "the field is long: the part the host tells does not show all that was typed"};
    }

    // Only what both shown texts cover is compared.
    const Wide S = std::max(C, f);
    const Wide H = std::min(f + l - end, C + o - (G + u));
    const std::string want = from_utf16(units(shown, S - C, G - C)) + std::string(text) +
                             from_utf16(units(shown, G + u - C, G + u - C + H));
    std::u16string got(units(read, S - f, end + H - f));
    // A field that completes what was typed selects what it added: that is not the agent's.
    if (after.selection) {
        const Wide Q = after.selection->first, K = after.selection->second;
        if (K > 0 && Q >= G && Q + K == end) {
            got.erase(static_cast<std::size_t>(Q - S), static_cast<std::size_t>(end - Q));
        }
    }
    const std::string actual = from_utf16(got);
    if (same(want, actual, S == 0)) return Same{};
    auto [w, g] = clipped(want, actual);
    return Differs{std::move(w), std::move(g)};
}

std::string message(const Verdict& v, bool mac) {
    const auto* d = std::get_if<Differs>(&v);
    if (!d) return {};
    return fmt::format(
        "the field reads {}, not {}: keys were lost or changed there. Nothing after this was done. "
        "Select the field's text (click into it, then key {}) and type it again; if it was method "
        "keys, use unicode or paste",
        mcp::quoted(d->got), mcp::quoted(d->want), select_all(mac));
}

std::u16string utf16(std::string_view text) {
    return to_utf16(text);
}

}  // namespace mcp::typed
