// The account's event stream text: blocks, fields, line ends, the book version's rules, chunks
// that split characters, and the bound on a block's size.
#include <gtest/gtest.h>

#include "account/events.h"
#include "base/utf8.h"

namespace {

using account::events::Event;
using account::events::StreamReader;
using account::events::take_events;

// Feeds event stream text to the parser and compares the events that come out. take_events removes
// complete blocks from the front of a string and leaves the unfinished rest in place, while
// StreamReader keeps that rest itself between chunks, along with any bytes of a character cut in
// two. The tests go from whole blocks to pending ones, then to chunk splits at each byte, and end
// at the size bound. Events are compared with their version, which is 0 for the kinds that carry
// none.
const Event kDevices{Event::Kind::devices, 0};
const Event kLive{Event::Kind::live, 0};
Event book(int64_t version) {
    return {Event::Kind::book, version};
}

// Works on its own copy of the text, since take_events cuts what it consumes. The check for an
// empty rest means the text must end with a finished block, even one that gives no event.
std::vector<Event> all(std::string text) {
    auto out = take_events(text);
    EXPECT_EQ(text, "");
    return out;
}

// A book block without a usable integer version gives no event at all, not one with version 0. The
// joined data lines parse because the line feed between them is white space in JSON, and
// 9223372036854775808 is 2^63, one more than int64_t can hold.
TEST(Events, Blocks) {
    const struct {
        const char* name;
        std::string text;
        std::vector<Event> events;
    } cases[] = {
        {"book", "event: book\ndata: {\"version\": 7}\n\n", {book(7)}},
        {"crlf", "event: book\r\ndata: {\"version\": 7}\r\n\r\n", {book(7)}},
        {"two data lines join", "event: book\ndata: {\"version\":\ndata: 8}\n\n", {book(8)}},
        {"negative", "event:book\ndata:{\"version\":-1}\n\n", {book(-1)}},
        {"carriage returns before a line feed", "event: live\r\r\n\r\r\n", {kLive}},
        {"no space after colon", "event:devices\n\n", {kDevices}},
        {"later event line wins", "event: live\nevent: devices\n\n", {kDevices}},
        {"unicode white space trimmed", "event:\u00a0live\u3000\n\n", {kLive}},
        {"three blocks",
         "event: live\n\nevent: devices\n\nevent: book\ndata: {\"version\":2}\n\n",
         {kLive, kDevices, book(2)}},
        {"fraction", "event: book\ndata: {\"version\": 7.0}\n\n", {}},
        {"text version", "event: book\ndata: {\"version\": \"7\"}\n\n", {}},
        {"no version", "event: book\ndata: {}\n\n", {}},
        {"not JSON", "event: book\ndata: seven\n\n", {}},
        {"above int64", "event: book\ndata: {\"version\": 9223372036854775808}\n\n", {}},
        {"message", "data: {\"version\": 7}\n\n", {}},
        {"case", "event: Devices\n\n", {}},
        {"extra letters", "event: lives\n\n", {}},
        {"leading blank", " event: live\n\n", {}},
        {"comment", ": keep-alive\n\n", {}},
        {"other fields", "id: 4\nretry: 10\nevent: live\n\n", {kLive}},
    };
    for (const auto& c : cases) EXPECT_EQ(all(c.text), c.events) << c.name;
}

TEST(Events, IncompleteBlockStaysPending) {
    std::string pending = "event: book\ndata: {\"version\": 3}\n";
    EXPECT_TRUE(take_events(pending).empty());
    EXPECT_EQ(pending, "event: book\ndata: {\"version\": 3}\n");
    pending += "\nevent: li";
    EXPECT_EQ(take_events(pending), std::vector<Event>{book(3)});
    EXPECT_EQ(pending, "event: li");
    // A line end split between "\r" and "\n" is normalised once both are there.
    pending = "event: live\r";
    EXPECT_TRUE(take_events(pending).empty());
    pending += "\n\r\n";
    EXPECT_EQ(take_events(pending), std::vector<Event>{kLive});
    // A lone carriage return is no line end.
    EXPECT_TRUE(all("event: live\r\rdata: x\n\n").empty());
}

// Every split of the text into two chunks gives the events of the whole.
std::vector<Event> split_at(const std::string& text, size_t at) {
    StreamReader reader;
    std::vector<Event> out;
    EXPECT_TRUE(reader.feed(text.substr(0, at), out));
    EXPECT_TRUE(reader.feed(text.substr(at), out));
    return out;
}

TEST(Events, CharactersSplitBetweenChunksStayWhole) {
    // "é" (two bytes) and "€" (three) inside the event name: altered, the block would give nothing.
    for (const std::string name : {"live\u00e9", "devices\u20ac"}) {
        // The no-break space in the second block is two bytes, C2 A0, and is trimmed only while
        // whole. If a split turned its halves into replacement characters, they would stay in the
        // name and the devices event would be lost.
        const std::string text = "event: " + name + "\n\nevent:\u00a0devices\n\n";
        const auto whole = split_at(text, 0);
        EXPECT_EQ(whole, std::vector<Event>{kDevices});
        for (size_t at = 1; at < text.size(); ++at) EXPECT_EQ(split_at(text, at), whole) << at;
    }
    // Ill-formed bytes still become U+FFFD, however the chunks fall.
    const std::string broken = "event: live\xc3\n\nevent: \xe2\x82live\n\nevent: live\n\n";
    // Were the stray bytes dropped instead of replaced, the first two names would read "live" and
    // three events would come out. The last split leaves the second chunk empty.
    for (size_t at = 0; at <= broken.size(); ++at)
        EXPECT_EQ(split_at(broken, at), std::vector<Event>{kLive}) << at;
    // Counts the bytes at the end that a later chunk could still complete: E2 82 and F0 9F 98 each
    // lack one byte, while C3 A9 is already whole and nothing needs holding back.
    EXPECT_EQ(base::utf8_incomplete_tail("ab\xe2\x82"), 2u);
    EXPECT_EQ(base::utf8_incomplete_tail("ab\xe0\x80"), 0u);  // no well-formed sequence begins so
    EXPECT_EQ(base::utf8_incomplete_tail("ab\xf0\x9f\x98"), 3u);
    EXPECT_EQ(base::utf8_incomplete_tail("ab\xc3\xa9"), 0u);
}

TEST(Events, ABlockLongerThanTheBoundEndsTheStream) {
    const std::string head = "event: live\ndata: ";
    for (const size_t size :
         {account::events::kMaxPendingBytes, account::events::kMaxPendingBytes + 1}) {
        StreamReader reader;
        std::vector<Event> out;
        // The filler brings the text to exactly the wanted size, head included, and with no blank
        // line in it the whole text stays pending.
        const std::string text = head + std::string(size - head.size(), 'x');
        bool kept = true;
        for (size_t at = 0; at < text.size(); at += 1000)
            kept = reader.feed(std::string_view(text).substr(at, 1000), out) && kept;
        EXPECT_EQ(kept, size == account::events::kMaxPendingBytes) << size;
        if (kept) {
            // These two bytes take the text past the bound, yet the block is accepted: they
            // complete it, so it no longer counts as pending.
            EXPECT_TRUE(reader.feed("\n\n", out));
            EXPECT_EQ(out, std::vector<Event>{kLive});
        }
    }
}

}  // namespace
