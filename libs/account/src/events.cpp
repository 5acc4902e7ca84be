// The account's change events: the Server-Sent Events parser and the stream's UTF-8 reader.
#include "account/events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "account/strict_json.h"
#include "base/utf8.h"
#include "json_fields.h"

namespace account::events {
namespace {

// text without Unicode white space at either end; text is well-formed UTF-8.
std::string_view trim(std::string_view text) {
    const auto n = static_cast<int32_t>(text.size());
    int32_t begin = 0, end = n;
    while (begin < end) {
        // U8_NEXT moves its offset past the character it reads, so it works on a copy; begin
        // follows only once that character proves to be white space. A negative c marks ill-formed
        // bytes and ends the trimming.
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(text.data(), next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(text.data(), begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// "\r\n" becomes "\n", and so does a run of carriage returns before a line feed: done once or
// again on the grown text, it gives the same, so chunks split anywhere read alike.
void normalise_line_ends(std::string& text) {
    if (text.find('\r') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // "a\r\r\n" becomes "a\n". A carriage return at the very end stays, because its line feed
        // may come with the next chunk.
        if (c == '\n') {
            while (!out.empty() && out.back() == '\r') out.pop_back();
        }
        out.push_back(c);
    }
    text = std::move(out);
}

// Only "book" looks at its data, which must be a JSON object with an integer version. Unknown
// names give no event, and neither does the "message" that read_block starts from.
std::optional<Event> event_of(std::string_view name, const std::string& data) {
    if (name == "devices") return Event{Event::Kind::devices, 0};
    if (name == "live") return Event{Event::Kind::live, 0};
    if (name != "book") return std::nullopt;
    const auto value = json_text::parse_strict(data);
    int64_t version = 0;
    if (!value || !value->is_object() || !detail::read_int64(*value, "version", version))
        return std::nullopt;
    return Event{Event::Kind::book, version};
}

// Takes one block without its closing blank line. The last "event:" line wins, "data:" lines are
// trimmed and joined with nothing between them, and other lines are passed over.
std::optional<Event> read_block(std::string_view block) {
    std::string name = "message", data;
    while (!block.empty()) {
        const size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        // The last line has no line feed: find gives npos, substr takes all that is left, and the
        // emptied block ends the loop.
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("event:")) {
            name = std::string(trim(line.substr(6)));
        } else if (line.starts_with("data:")) {
            data += trim(line.substr(5));
        }
    }
    return event_of(name, data);
}

}  // namespace

std::string_view interface_name(const Event& event) {
    switch (event.kind) {
        case Event::Kind::book:
            return "book-changed";
        case Event::Kind::devices:
            return "devices-changed";
        case Event::Kind::live:
            return "live-changed";
    }
    return "";
}

nlohmann::json payload(const Event& event) {
    if (event.kind == Event::Kind::book) return {{"version", event.version}};
    return nullptr;
}

// Takes the finished blocks off the front of pending and leaves the rest for the next call.
// "event:live\n\nevent:de" gives one live event and leaves "event:de". A block that yields no
// event is removed too.
std::vector<Event> take_events(std::string& pending) {
    normalise_line_ends(pending);
    std::vector<Event> out;
    size_t start = 0;
    for (size_t end; (end = pending.find("\n\n", start)) != std::string::npos; start = end + 2) {
        if (auto event = read_block(std::string_view(pending).substr(start, end - start)))
            out.push_back(*event);
    }
    // Erased once, after the loop, since start and end are offsets into the text as it was when
    // the search began.
    pending.erase(0, start);
    return out;
}

bool StreamReader::feed(std::string_view chunk, std::vector<Event>& out) {
    tail_.append(chunk);
    // A character split between chunks waits in tail_ as raw bytes. Of E2 82 AC cut after two
    // bytes, those two are held until AC arrives; converting them early would put replacement
    // characters into the text.
    const size_t held = base::utf8_incomplete_tail(tail_);
    pending_ += base::lossy_utf8(std::string_view(tail_).substr(0, tail_.size() - held));
    tail_.erase(0, tail_.size() - held);
    for (const Event& event : take_events(pending_)) out.push_back(event);
    // Measured after the finished events are taken out, so only unfinished input counts towards
    // the limit. On false, out still holds the events found so far.
    return pending_.size() + tail_.size() <= kMaxPendingBytes;
}

}  // namespace account::events
