// Typing text: refused beside a field's existing, foreign content, sent as characters, as US key
// strokes or pasted through the remote clipboard, and read back from the field afterwards.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "mcp/act/bodies.h"
#include "mcp/act/settle.h"
#include "mcp/engine/landed.h"
#include "mcp/quote.h"
#include "mcp/tools/result.h"
#include "mcp/typed.h"
#include "mcp/utf8.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using tools::Action;
using tools::ErrorCode;
using tools::Kind;
using tools::TypeMethod;

// Auto pastes above this length: 2000 characters are still typed, 2001 go through the clipboard if
// it is on.
constexpr size_t kPasteAbove = 2000;  // characters
constexpr auto kPasteLanding = 3s;
constexpr auto kLayoutSettle = 150ms;
// The pause before the field is read again. A further reading is allowed while less than
// kReadAgainWithin has passed, so with quick answers the readings come at about 0, 300 and 600 ms.
constexpr auto kReadAgain = 300ms;
constexpr auto kReadAgainWithin = 500ms;
constexpr uint32_t kCtrl = 224, kShift = 225, kCmd = 227, kV = 25;

constexpr std::string_view kPasteMissed =
    "the text did not get into the remote clipboard: typed instead";

// The field before typing, or why what is typed cannot be checked.
struct FieldBefore {
    // Both members can be set at once: a field that was read but whose typing cannot be checked.
    // An empty reason means that the check afterwards can go ahead.
    std::optional<field::Field> field;
    std::optional<std::string> reason;
};

// An empty name when the app in front is not known.
std::string app_in_front(const Runner& r) {
    const auto front = r.live.front.get();
    return front ? front->app : std::string{};
}

// Virtual machines, remote desktops and terminals are sorted out by the app in front, before the
// host is asked for its field. They return no field, so type_text has nothing to find full and
// does not refuse.
asio::awaitable<FieldBefore> field_before(Runner& r, std::string_view text) {
    const std::string app = app_in_front(r);
    if (passes_keys(app))
        co_return FieldBefore{std::nullopt,
                              "a virtual machine or a remote desktop is in front: the "
                              "field inside it is not known here"};
    if (typed::terminal(app))
        co_return FieldBefore{std::nullopt, "a terminal is in front: check its screen"};
    const FieldNow now = co_await r.field_now();
    switch (now.outcome) {
        case FieldNow::Outcome::NoField:
            co_return FieldBefore{std::nullopt, "nothing there has the focus"};
        case FieldNow::Outcome::NoAnswer:
            co_return FieldBefore{std::nullopt,
                                  r.live.field_heard.load()
                                      ? "the remote computer did not tell its field in time"
                                      : "Halvane on that computer is too old to tell its field"};
        case FieldNow::Outcome::Field:
            break;
    }
    // The field is kept even when unchecked gives a reason, since type_text still needs it to
    // refuse a field that is not empty.
    FieldBefore out{now.field, typed::unchecked(*now.field, text)};
    co_return out;
}

// How the character reads in C-style quotes.
std::string literal(char32_t c) {
    // The character is encoded as UTF-8 by hand: U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
    // 0xA9.
    std::string utf8;
    const auto put = [&utf8](uint32_t v) { utf8.push_back(static_cast<char>(v)); };
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80) {
        put(u);
    } else if (u < 0x800) {
        put(0xC0 | (u >> 6)), put(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        put(0xE0 | (u >> 12)), put(0x80 | ((u >> 6) & 0x3F)), put(0x80 | (u & 0x3F));
    } else {
        put(0xF0 | (u >> 18)), put(0x80 | ((u >> 12) & 0x3F)), put(0x80 | ((u >> 6) & 0x3F)),
            put(0x80 | (u & 0x3F));
    }
    // quoted puts its marks at both ends, and these are swapped for single ones so the message
    // reads as a character.
    std::string q = mcp::quoted(utf8);
    q.front() = '\'';
    q.back() = '\'';
    return q;
}

Done with_method(std::string_view method, std::optional<std::string_view> note = std::nullopt) {
    Done d;
    d.object["method"] = method;
    if (note) d.object["note"] = *note;
    return d;
}

// Types the text as strokes of a US keyboard, switching the remote layout first where needed. The
// whole text is checked for ASCII before the first stroke, so a refusal leaves nothing half typed.
asio::awaitable<Step> by_keys(Runner& r, const std::string& text) {
    for (const char32_t c : scalars(text))
        if (!keys::ascii(c))
            co_return AgentError{ErrorCode::BadRequest,
                                 fmt::format("{} cannot be typed as keys (ASCII only); use method "
                                             "unicode or paste",
                                             literal(c))};
    const bool in_vm = passes_keys(app_in_front(r));
    // Awaited before the layout is read below, so saved is the layout as this step leaves it.
    co_await r.layout_restored();
    const std::optional<Layout> saved = r.live.layout.get();
    // Nothing is switched when the layout is already en, or when a virtual machine or remote
    // desktop is in front.
    if (in_vm || (saved && saved->name == "en")) {
        if (auto f = co_await r.type_keys(text)) co_return std::move(*f);
    } else if (!saved) {
        // Not known which layouts there are: ask for US keys outright, then let the host tell.
        r.engine.control(r.view, "layout", r.state.linux ? "en us" : "en com.apple.keylayout.US");
        // control brings no confirmation here, so a fixed pause gives the host time to switch
        // before the first stroke.
        co_await r.clock.sleep(kLayoutSettle);
        if (auto f = co_await r.type_keys(text)) co_return std::move(*f);
        r.engine.resend_layout(r.view);
    } else {
        auto switched = co_await r.set_layout("en");
        if (auto* failed = std::get_if<AgentError>(&switched)) co_return std::move(*failed);
        // Only the first layout is remembered. A second typing must not overwrite it with a later
        // one, and an empty name would be no use for switching back.
        if (!r.state.layout_before && !saved->name.empty()) r.state.layout_before = saved->name;
        if (auto f = co_await r.type_keys(text)) co_return std::move(*f);
    }
    co_return with_method("keys");
}

// Mac is tested first. On Linux a terminal gets Shift added to the chord, and this depends on the
// app in front at the moment of the call.
keys::Usages paste_chord(const Runner& r) {
    if (r.state.mac) return {kCmd, kV};
    if (r.state.linux && typed::terminal(app_in_front(r))) return {kCtrl, kShift, kV};
    return {kCtrl, kV};
}

// Presses Return n times. An empty result means success, also for n = 0.
asio::awaitable<Fail> returns(Runner& r, size_t n) {
    // A named chord: GCC 12 cannot build a braced list inside a co_await.
    const keys::Usages enter{keys::kReturn};
    for (size_t i = 0; i < n; ++i)
        if (auto f = co_await r.keys_down_up(enter)) co_return f;
    co_return std::nullopt;
}

// Puts the text into the remote clipboard, waits until it has landed there, sends the paste chord
// and then the trailing line breaks as Return keys. Where the clipboard is off or the text does
// not land, the text is typed as characters and the result says so in a note.
asio::awaitable<Step> by_paste(Runner& r, const std::string& text) {
    if (!r.state.clipboard_on) {
        if (auto f = co_await r.type_unicode(text)) co_return std::move(*f);
        co_return with_method("unicode",
                              "the remote clipboard is off in this session: typed instead");
    }
    // Trailing line breaks are split off and sent as Return. For a text of ls, CR, LF, LF the body
    // is ls and lines is 2, as only the LF are counted.
    const size_t end = text.find_last_not_of("\r\n") + 1;  // npos + 1 is 0
    const std::string body = text.substr(0, end);
    const auto lines = static_cast<size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\n'));
    // A text of nothing but line breaks leaves the clipboard untouched.
    if (body.empty()) {
        if (auto f = co_await returns(r, lines)) co_return std::move(*f);
        co_return with_method("paste");
    }
    // Only the text of a record of kind 1 is saved. For others saved stays empty and nothing is
    // put back later.
    std::optional<std::string> saved;
    if (const auto record = r.engine.clip(r.view); record && record->kind == 1)
        saved = record->text;
    if (!r.engine.clip_text(r.view, body))
        co_return AgentError{ErrorCode::ClipboardDisabled,
                             "the host does not take the clipboard; use method unicode"};
    // The chord must wait for this: sent too early, it would paste what the clipboard held before.
    auto landing =
        engine::landed(r.engine, r.view, engine::text_word(body), kPasteLanding, r.clock);
    if (!co_await std::move(landing)) {
        // The earlier text goes back before the fallback types. The fallback sends the whole text
        // with its trailing line breaks, so returns is not called on this path.
        if (saved) r.engine.clip_text(r.view, *saved);
        if (auto f = co_await r.type_unicode(text)) co_return std::move(*f);
        co_return with_method("unicode", kPasteMissed);
    }
    // The baseline has to be taken before the chord, or the pasted text could already be in it and
    // would not show as a change. Passing false skips the learning of noise.
    auto looking = r.look(false);
    const Before unpasted = co_await std::move(looking);
    if (auto f = co_await r.keys_down_up(paste_chord(r))) co_return std::move(*f);
    if (lines > 0) {
        // The app fetches the pasted text from the clipboard after the chord: a Return sent at
        // once can get there first and enter the line without it. Wait for the text to show.
        auto showing = settle(r.engine, r.view, r.clock, unpasted, r.timings,
                              r.state.noise_mask.value_or(engine::Gray{}),
                              r.engine.input_next(r.view).value_or(0));
        // The outcome is not looked at: the Returns follow even if no change was seen in time.
        co_await std::move(showing);
    }
    if (auto f = co_await returns(r, lines)) co_return std::move(*f);
    // The earlier text is handed on in the state, not put back here, because the app may still be
    // fetching the pasted text from the clipboard.
    r.state.clip_restore = std::move(saved);
    co_return with_method("paste");
}

// Passes the guard, reads the field, refuses one with foreign content, types by the chosen method,
// and leaves what field_after needs to check the result.
asio::awaitable<Step> type_text(Runner& r, const Action& a, const Context&) {
    const auto& t = *a.as<Action::Type>();
    if (auto refused = co_await r.guard(t.window, std::nullopt, false))
        co_return std::move(*refused);
    auto reading = field_before(r, t.text);
    const FieldBefore before = co_await std::move(reading);
    // append skips the refusal. Otherwise typed::own weighs the field against state.typed, the
    // field as last read back, so content from the agent's own typing can be told from foreign
    // content.
    if (!t.append.value_or(false) && before.field &&
        typed::not_empty(*before.field, typed::own(*before.field, r.state.typed)))
        co_return AgentError{ErrorCode::FieldNotEmpty, typed::refusal(*before.field, r.state.mac)};

    TypeMethod method = t.method.value_or(TypeMethod::Auto);
    // Auto picks between paste and characters; keys must be asked for by name. With the clipboard
    // off it takes characters, however long the text or slow the connection.
    if (method == TypeMethod::Auto)
        method = r.state.clipboard_on && (char_count(t.text) > kPasteAbove || r.lags())
                     ? TypeMethod::Paste
                     : TypeMethod::Unicode;
    Step step;
    switch (method) {
        case TypeMethod::Keys: {
            auto typing = by_keys(r, t.text);
            step = co_await std::move(typing);
            break;
        }
        case TypeMethod::Paste: {
            auto typing = by_paste(r, t.text);
            step = co_await std::move(typing);
            break;
        }
        case TypeMethod::Auto:
        case TypeMethod::Unicode:
            if (auto f = co_await r.type_unicode(t.text)) co_return std::move(*f);
            step = with_method("unicode");
            break;
    }
    // A failure passes through before typing_field is set, so field_after finds nothing to check
    // for it.
    if (!std::holds_alternative<Done>(step)) co_return step;
    Done done = std::get<Done>(std::move(step));
    if (before.reason) {
        done.object["checked"] = false;
        done.object["unchecked"] = *before.reason;
    } else {
        // The field as it was before the typing goes into the state, and the text into the result;
        // field_after needs both to work out what the field should hold now.
        r.state.typing_field = before.field;
        done.expect_text = t.text;
    }
    co_return done;
}

json unchecked(std::string reason) {
    return json{{"checked", false}, {"unchecked", std::move(reason)}};
}

// The field read back once the screen settled, again a little later when it was still catching up.
asio::awaitable<std::variant<json, AgentError>> field_after(Runner& r, const std::string& text) {
    // Taken out of the state as it is read, so one typing is checked once. With nothing stored,
    // the result is an empty object and no claim about a check.
    const std::optional<field::Field> before = std::exchange(r.state.typing_field, std::nullopt);
    if (!before) co_return json::object();
    const auto start = r.clock.now();
    field::Field previous = *before;
    for (;;) {
        const FieldNow now = co_await r.field_now();
        if (now.outcome == FieldNow::Outcome::NoField)
            co_return unchecked("nothing there has the focus after the typing");
        if (now.outcome == FieldNow::Outcome::NoAnswer)
            co_return unchecked("the remote computer did not tell its field after the typing");
        const field::Field& g = *now.field;
        // Stored even when the verdict turns out bad, so the next type_text judges ownership by
        // the latest reading.
        r.state.typed = g;
        const typed::Verdict v = typed::verdict(*before, text, g);
        // Reads again only if the field differs from what is expected, has changed since the
        // previous reading, and the time is not up. A field that stands still with the wrong
        // content is reported at once, as waiting would not help.
        if (std::holds_alternative<typed::Differs>(v) && g != previous &&
            r.clock.now() - start < kReadAgainWithin) {
            previous = g;
            co_await r.clock.sleep(kReadAgain);
            continue;
        }
        if (std::holds_alternative<typed::Same>(v)) co_return json{{"checked", true}};
        if (const auto* why = std::get_if<typed::Unchecked>(&v)) co_return unchecked(why->reason);
        // What is left here is neither the same nor uncheckable, so the typing itself is reported
        // as failed although the keys went out.
        co_return AgentError{ErrorCode::TextMismatch, typed::message(v, r.state.mac)};
    }
}

}  // namespace

// Besides the body for Type, this sets the hook that reads the field back. The two belong
// together: type_text stores the field that field_after takes out.
void add_text(Bodies& b) {
    b.by_kind[static_cast<size_t>(Kind::Type)] = type_text;
    b.typed = field_after;
}

}  // namespace mcp::act
