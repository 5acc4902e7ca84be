/*
 * Checks the screen comparison on tiny hand-made gray pictures, then the texts built from its
 * results and the classing of key chords that delete. A picture goes from flat through paint into
 * groups, moved, changed or change_region, so the differing pixels are known exactly and the
 * expected boxes can be worked out by hand. Most tests are tables: one row is one call, and its
 * name goes on the trace so that a failure tells which row broke. The tests share no state and can
 * run in any order. Right and bottom edges are exclusive throughout.
 */
#include "mcp/act/compare.h"

#include <gtest/gtest.h>

namespace {

using mcp::act::Box;
using mcp::act::Deletes;
using mcp::act::Gray;
using mcp::act::Group;
using Json = nlohmann::json;

// The default 100 leaves room on both sides: a test can darken by up to 100 or lighten by up to
// 155 without a byte wrapping. The width is widened before the multiplication, so the byte count
// is computed in size_t.
Gray flat(std::uint32_t w, std::uint32_t h, std::uint8_t v = 100) {
    return Gray{std::vector<std::uint8_t>(std::size_t{w} * h, v), w, h};
}

// A filled rectangle, ends exclusive.
struct Rect {
    // {3, 3, 4, 4, 0} is thus the single pixel in column 3, row 3, set to 0.
    std::uint32_t x0, y0, x1, y1;
    std::uint8_t v;
};

// Takes the picture by value, so a test's shared base stays untouched while its rows paint copies.
// Where rectangles overlap, the later one wins. Edges are not clipped: x1 must not pass the width,
// or pixels land in the next row, and y1 must not pass the height, or the write leaves the vector.
Gray paint(Gray g, std::initializer_list<Rect> rects) {
    for (const Rect& r : rects)
        for (std::uint32_t y = r.y0; y < r.y1; ++y)
            for (std::uint32_t x = r.x0; x < r.x1; ++x) g.bytes[std::size_t{y} * g.width + x] = r.v;
    return g;
}

TEST(Groups, FindsBlobsInScanOrder) {
    const Gray base = flat(8, 6);
    // Has 1 in all eight columns of row 2 and 0 elsewhere, in the same size as base.
    const Gray ignore_row2 = paint(flat(8, 6, 0), {{0, 2, 8, 3, 1}});
    struct Case {
        const char* name;
        Gray later;
        Gray mask;
        // A Group is written as its pixel count, then x0, y0, x1, y1: {2, 1, 1, 4, 2} is two
        // changed pixels within columns 1 to 3 of row 1. The unchanged pixel between them is
        // inside the box but not in the count.
        std::vector<Group> want;
    };
    // Two limits are pinned. A pixel differs when it moved by more than 10 either way: from 100,
    // both 110 and 90 are equal, 111 and 89 are not. Changed pixels join when they are at most two
    // apart in columns and in rows, so columns 1 and 3 join, 1 and 4 do not. In the scan order row
    // the chain (7,0), (6,2), (4,3), (2,5), (0,5) joins step by step into five pixels, while (3,0)
    // is too far from all of them and stays alone.
    const Case cases[] = {
        {"equal", base, {}, {}},
        {"changed by 10 is the same", paint(base, {{3, 3, 4, 4, 110}, {5, 1, 6, 2, 90}}), {}, {}},
        {"changed by 11", paint(base, {{3, 3, 4, 4, 111}}), {}, {{1, 3, 3, 4, 4}}},
        {"changed downwards by 11", paint(base, {{3, 3, 4, 4, 89}}), {}, {{1, 3, 3, 4, 4}}},
        {"two columns apart: one group", paint(base, {{1, 1, 2, 2, 0}, {3, 1, 4, 2, 0}}), {},
         {{2, 1, 1, 4, 2}}},
        {"three columns apart: two groups", paint(base, {{1, 1, 2, 2, 0}, {4, 1, 5, 2, 0}}), {},
         {{1, 1, 1, 2, 2}, {1, 4, 1, 5, 2}}},
        {"two rows and columns apart diagonally", paint(base, {{1, 1, 2, 2, 0}, {3, 3, 4, 4, 0}}),
         {}, {{2, 1, 1, 4, 4}}},
        {"three rows apart", paint(base, {{1, 0, 2, 1, 0}, {1, 3, 2, 4, 0}}), {},
         {{1, 1, 0, 2, 1}, {1, 1, 3, 2, 4}}},
        // Neighbours in memory across a row's end are not neighbours on the screen.
        {"end of one row, start of the next", paint(base, {{7, 2, 8, 3, 0}, {0, 3, 1, 4, 0}}), {},
         {{1, 7, 2, 8, 3}, {1, 0, 3, 1, 4}}},
        {"corners", paint(base, {{0, 0, 1, 1, 0}, {7, 5, 8, 6, 0}}), {},
         {{1, 0, 0, 1, 1}, {1, 7, 5, 8, 6}}},
        // The second blob reaches further left, but its first pixel comes later in the scan.
        {"scan order",
         paint(base, {{3, 0, 4, 1, 0}, {7, 0, 8, 1, 0}, {6, 2, 7, 3, 0}, {4, 3, 5, 4, 0},
                      {2, 5, 3, 6, 0}, {0, 5, 1, 6, 0}}),
         {},
         {{1, 3, 0, 4, 1}, {5, 0, 0, 8, 6}}},
        {"mask ignores its 1s", paint(base, {{0, 2, 8, 3, 0}, {2, 4, 3, 5, 0}}), ignore_row2,
         {{1, 2, 4, 3, 5}}},
        {"mask of another size is not used", paint(base, {{2, 2, 3, 3, 0}}),
         paint(flat(6, 8, 0), {{2, 2, 3, 3, 1}}), {{1, 2, 2, 3, 3}}},
        {"mask with too few bytes ignores only what it has", paint(base, {{7, 0, 8, 1, 0}, {0, 5, 1, 6, 0}}),
         Gray{std::vector<std::uint8_t>(8, 1), 8, 6}, {{1, 0, 5, 1, 6}}},
        {"mask bytes other than 1 take part", paint(base, {{1, 1, 2, 2, 0}}),
         paint(flat(8, 6, 0), {{1, 1, 2, 2, 2}}), {{1, 1, 1, 2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is optional: an equal pair gives an empty list, which is not the same as no
        // result. The assertion must come before the dereference.
        const auto got = mcp::act::groups(base, c.later, c.mask);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
    }
}

TEST(Groups, NothingForPicturesThatCannotBeCompared) {
    const Gray a = flat(4, 3);
    // A 4 x 3 picture needs 12 bytes; this one has 11 and long_bytes has 13, with width and height
    // unchanged. The byte count is therefore checked against the size, even when both pictures are
    // wrong in the same way.
    Gray short_bytes = flat(4, 3);
    short_bytes.bytes.pop_back();
    Gray long_bytes = flat(4, 3);
    long_bytes.bytes.push_back(0);
    const struct {
        const char* name;
        Gray earlier, later;
    } cases[] = {
        {"different widths", a, flat(3, 4)},
        {"different heights", a, flat(4, 4)},
        {"empty", flat(0, 0), flat(0, 0)},
        {"no rows", Gray{{}, 4, 0}, Gray{{}, 4, 0}},
        {"later too short", a, short_bytes},
        {"both too short", short_bytes, short_bytes},
        {"both too long", long_bytes, long_bytes},
        // 2^16 × 2^16 wraps to 0 in 32 bits.
        {"size past 32 bits", Gray{{}, 65536, 65536}, Gray{{}, 65536, 65536}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(mcp::act::groups(c.earlier, c.later, {}));
        // A pair that gives no result counts as moved, unlike an equal pair, where the list is
        // empty and moved is false.
        EXPECT_TRUE(mcp::act::moved(c.earlier, c.later, {}));
    }
}

TEST(Groups, MovedOnlyForMoreThanACaret) {
    const Gray base = flat(10, 10);
    struct Case {
        const char* name;
        Gray later;
        bool want;
    };
    // A group is more than a caret when it is wider than 3 or taller than 4 pixels, however many
    // pixels it holds. Groups are judged one at a time: the two 1 x 4 carets lie in opposite
    // corners and still give false. In the neighbour row, columns 1, 2 and 4 join into one box
    // from 1 to 5, which is 4 wide.
    const Case cases[] = {
        {"nothing", base, false},
        {"3 x 4 block", paint(base, {{2, 2, 5, 6, 0}}), false},
        {"4 x 1 block", paint(base, {{2, 2, 6, 3, 0}}), true},
        {"1 x 5 block", paint(base, {{2, 2, 3, 7, 0}}), true},
        {"two carets far apart", paint(base, {{0, 0, 1, 4, 0}, {9, 6, 10, 10, 0}}), false},
        // A pixel two columns beside a wide caret makes one group wider than a caret.
        {"caret and a neighbour", paint(base, {{1, 2, 3, 6, 0}, {4, 3, 5, 4, 0}}), true},
        {"everything", flat(10, 10, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::act::moved(base, c.later, {}), c.want);
    }
    // caret and wide both hold 4 pixels, so the extent has to tell them apart: 3 x 4 is just at
    // the limit, 4 x 1 is past it in width and 1 x 5 in height.
    const Group caret{4, 0, 0, 3, 4}, wide{4, 0, 0, 4, 1}, tall{5, 0, 0, 1, 5};
    EXPECT_FALSE(mcp::act::big(caret));
    EXPECT_TRUE(mcp::act::big(wide));
    EXPECT_TRUE(mcp::act::big(tall));
}

// One group must hold all 192 × 108 = 20,736 pixels, so joining may neither split a large area nor
// count a pixel twice.
TEST(Groups, EveryPixelChangedIsOneGroup) {
    const auto got = mcp::act::groups(flat(192, 108, 0), flat(192, 108, 255), {});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<Group>{{192u * 108u, 0, 0, 192, 108}}));
}

// Builds the answer expected from changed: 0 as the ground, and v inside the rectangles, which the
// rows write as 1 because the flags are compared byte for byte.
std::vector<std::uint8_t> flags(std::uint32_t w, std::uint32_t h, std::initializer_list<Rect> set) {
    Gray g = paint(flat(w, h, 0), set);
    return g.bytes;
}

// A pixel is flagged when the signed differences over the 3 x 3 block around it add up to enough
// in either direction. Neighbours beyond the picture's edge add nothing.
TEST(Changed, FlagsBlocksThatChangedTogether) {
    const Gray base = flat(6, 6);
    struct Case {
        const char* name;
        Gray before, after;
        std::vector<std::uint8_t> want;
    };
    // A single pixel changed by 255 stays below the threshold, while three in a line by 100 make
    // 300 and pass. In the 1 x 5 column the end pixels see just two, 200, so the flags run from
    // row 1 to row 3. With everything up by 33, an edge pixel sums 6 × 33 = 198 and a corner 4 ×
    // 33 = 132, which leaves the border unflagged. An empty picture gives an empty list here,
    // where groups gives no result.
    const Case cases[] = {
        {"itself", base, base, flags(6, 6, {})},
        {"one pixel by 255", flat(6, 6, 0), paint(flat(6, 6, 0), {{2, 2, 3, 3, 255}}),
         flags(6, 6, {})},
        // Only the four pixels' own blocks cover all of the block: 400; any other covers 200.
        {"2 x 2 block by 100", base, paint(base, {{2, 2, 4, 4, 200}}),
         flags(6, 6, {{2, 2, 4, 4, 1}})},
        {"2 x 2 block by 100 darker", base, paint(base, {{2, 2, 4, 4, 0}}),
         flags(6, 6, {{2, 2, 4, 4, 1}})},
        // 9 × 32 = 288 stays below the threshold, 9 × 33 = 297 reaches it; edges see 6 or 4.
        {"everything by 32", base, flat(6, 6, 132), flags(6, 6, {})},
        {"everything by 33", base, flat(6, 6, 133), flags(6, 6, {{1, 1, 5, 5, 1}})},
        // Lighter and darker pixels in one block cancel.
        {"opposite changes", base, paint(base, {{2, 2, 4, 3, 200}, {2, 3, 4, 4, 0}}),
         flags(6, 6, {})},
        {"one column", flat(1, 5), flat(1, 5, 200), flags(1, 5, {{0, 1, 1, 4, 1}})},
        {"one row", flat(5, 1), flat(5, 1, 0), flags(5, 1, {{1, 0, 4, 1, 1}})},
        {"one pixel", flat(1, 1), flat(1, 1, 255), flags(1, 1, {})},
        {"empty", Gray{{}, 0, 7}, Gray{{}, 0, 7}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = mcp::act::changed(c.before, c.after);
        // A result is present even when nothing is flagged: the "itself" row gives 36 zeros.
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
    }
}

TEST(Changed, NothingWhenSizesDiffer) {
    Gray short_bytes = flat(4, 4);
    short_bytes.bytes.pop_back();
    EXPECT_FALSE(mcp::act::changed(flat(4, 4), flat(4, 5)));
    EXPECT_FALSE(mcp::act::changed(flat(4, 4), flat(5, 4)));
    EXPECT_FALSE(mcp::act::changed(flat(4, 4), short_bytes));
    // The same picture on both sides still gives nothing: equal byte counts are not enough when 15
    // bytes cannot fill 4 x 4.
    EXPECT_FALSE(mcp::act::changed(short_bytes, short_bytes));
}

TEST(ChangeRegion, UnionOfBigGroupsElseOfAllScaledToTheScreenshot) {
    const Gray base = flat(100, 50);
    struct Case {
        const char* name;
        // Either thumbnail may be absent, and then there is no region. iw and ih are the
        // screenshot size that the box is scaled to.
        std::optional<Gray> earlier, later;
        std::uint32_t iw, ih;
        std::optional<Box> want;
    };
    // An edge is scaled as x * iw / width, or y * ih / height, and rounded down. From 100 x 50 to
    // 1000 x 500 the factor is 10, so the small groups, joined to (10, 10)-(51, 41), give {100,
    // 100, 510, 410}. To 1366 x 683 it is 13.66: 1 becomes 13 and 2 becomes 27, the far edge
    // rounded down as well. Once one group is big the small ones drop out, as in the row where the
    // 20 x 2 group alone sets the box.
    const Case cases[] = {
        {"small groups only", base, paint(base, {{10, 10, 12, 12, 0}, {50, 40, 51, 41, 0}}), 1000,
         500, Box{100, 100, 510, 410}},
        {"the big group only", base,
         paint(base, {{10, 10, 12, 12, 0}, {40, 20, 60, 22, 0}, {90, 45, 91, 46, 0}}), 1000, 500,
         Box{400, 200, 600, 220}},
        {"two big groups", base, paint(base, {{0, 0, 5, 1, 0}, {90, 40, 91, 50, 0}}), 100, 50,
         Box{0, 0, 91, 50}},
        {"truncated", base, paint(base, {{1, 1, 2, 2, 0}}), 1366, 683, Box{13, 13, 27, 27}},
        {"nothing changed", base, base, 1000, 500, std::nullopt},
        {"no earlier thumbnail", std::nullopt, base, 1000, 500, std::nullopt},
        {"no later thumbnail", base, std::nullopt, 1000, 500, std::nullopt},
        {"different sizes", base, flat(50, 100, 0), 1000, 500, std::nullopt},
        // 3 × 3,000,000,000 passes 32 bits, the result does not.
        {"large screenshot", flat(3, 1), paint(flat(3, 1), {{2, 0, 3, 1, 0}}), 3'000'000'000u, 7,
         Box{2'000'000'000u, 0, 3'000'000'000u, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::act::change_region(c.earlier, c.later, {}, c.iw, c.ih), c.want);
    }
    // The mask decides, as in the settle loop.
    const Gray later = paint(base, {{10, 10, 12, 12, 0}});
    // Covers the same four pixels that later changes, so no group is left. With an empty mask the
    // answer would be {100, 100, 120, 120}.
    const Gray mask = paint(flat(100, 50, 0), {{10, 10, 12, 12, 1}});
    EXPECT_EQ(mcp::act::change_region(base, later, mask, 1000, 500), std::nullopt);
}

TEST(Missed, NamesTheBoxAndWhereTheScreenChanged) {
    const std::array<std::int64_t, 4> box{10, 20, 110, 60};
    const std::optional<Json> at = Json::array({1, 2, 3, 4});
    struct Case {
        int outcome;
        std::optional<Json> changed_at;
        const char* want;
    };
    // Outcome 3 leaves changed_at out of the text even when it is given, and 7 reads like 1. The
    // expected box is written with a space after each comma, while changed_at is dumped as compact
    // JSON, so a string there keeps its quotes.
    const Case cases[] = {
        {3, at,
         "the screen changed its size, expect_change_in [10, 20, 110, 60] could not be checked: "
         "nothing after this action was sent; take a new screenshot"},
        {2, at,
         "what changed inside expect_change_in [10, 20, 110, 60] did not stay (a blinking caret?), "
         "the screen changed at [1,2,3,4]"},
        {2, std::nullopt,
         "what changed inside expect_change_in [10, 20, 110, 60] did not stay (a blinking caret?), "
         "the screen did not change at all"},
        {1, at, "nothing changed inside expect_change_in [10, 20, 110, 60], the screen changed at [1,2,3,4]"},
        {1, std::nullopt,
         "nothing changed inside expect_change_in [10, 20, 110, 60], the screen did not change at all"},
        {7, Json("x"), "nothing changed inside expect_change_in [10, 20, 110, 60], the screen changed at \"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        EXPECT_EQ(mcp::act::missed(box, c.outcome, c.changed_at), c.want);
    }
    // The box is printed as given, with no demand that its edges are in order, and both ends of
    // the 64-bit range must come out in full.
    EXPECT_EQ(mcp::act::missed({-1, 0, INT64_MAX, INT64_MIN}, 1, std::nullopt),
              "nothing changed inside expect_change_in [-1, 0, 9223372036854775807, "
              "-9223372036854775808], the screen did not change at all");
}

TEST(Brief, PhrasesForMembersOfTheirStatedType) {
    struct Case {
        const char* name;
        Json result;
        const char* want;
    };
    // A member of the wrong type is left out silently, and so are negative or fractional
    // milliseconds; region is the exception and is dumped whatever it holds. The order of the
    // phrases is brief's own: the JSON object sorts its keys, which would put checked before
    // region. In layouts the number 1 is skipped, and unchecked is used when checked is false, not
    // when it is true.
    const Case cases[] = {
        {"empty", Json::object(), "ok"},
        {"not an object", Json::array({1, 2}), "ok"},
        {"no change", {{"changed", false}}, "ok, no change"},
        {"empty layout", {{"layout", ""}}, "ok, layout unknown (there: )"},
        {"everything",
         {{"changed", true},
          {"still_changing", true},
          {"settled_ms", 150},
          {"region", {1, 2, 3, 4}},
          {"layout", "us"},
          {"layouts", {"us", 1, "ru"}},
          {"checked", false},
          {"unchecked", "a password field: its text is not read"},
          {"landed", true},
          {"rescaled", true}},
         "ok, changed, still changing (video or animation?), 150 ms, region [1,2,3,4], layout us "
         "(there: us, ru), not checked: a password field: its text is not read, it showed inside "
         "expect_change_in, the screen size changed since your screenshot: point rescaled, take a "
         "new screenshot"},
        {"wrong types",
         {{"changed", "yes"},
          {"still_changing", 1},
          {"settled_ms", "150"},
          {"layout", 5},
          {"checked", "no"},
          {"landed", "true"},
          {"rescaled", 1}},
         "ok"},
        {"false flags", {{"still_changing", false}, {"landed", false}, {"rescaled", false}}, "ok"},
        {"negative ms", {{"settled_ms", -1}}, "ok"},
        {"fractional ms", {{"settled_ms", 1.5}}, "ok"},
        {"zero ms", {{"settled_ms", 0u}}, "ok, 0 ms"},
        {"signed ms", {{"settled_ms", std::int64_t{7}}}, "ok, 7 ms"},
        {"region of any type", {{"region", nullptr}}, "ok, region null"},
        {"region text", {{"region", "a\"b"}}, "ok, region \"a\\\"b\""},
        {"layouts not a list", {{"layout", "de"}, {"layouts", "de"}}, "ok, layout de (there: )"},
        {"checked", {{"checked", true}, {"unchecked", "ignored"}}, "ok, the field reads it"},
        {"unchecked without reason", {{"checked", false}, {"unchecked", 3}}, "ok, not checked: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::act::brief(c.result), c.want);
    }
}

TEST(Deletes, ClassesOfChords) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> chord;
        Deletes want;
    };
    // The last usage is the main key and those before it are modifiers. Backspace needs command,
    // and becomes final with shift or either alt added; Delete works alone and becomes final with
    // shift. D needs control and allows shift, but command or alt beside it gives kNothing. In
    // {0x2A, 0xE3} the main key is command, so nothing is deleted.
    const Case cases[] = {
        {"cmd+backspace", {0xE3, 0x2A}, Deletes::kToTrash},
        {"right cmd+backspace", {0xE7, 0x2A}, Deletes::kToTrash},
        {"delete", {0x4C}, Deletes::kToTrash},
        {"ctrl+d", {0xE0, 0x07}, Deletes::kToTrash},
        {"right ctrl+d", {0xE4, 0x07}, Deletes::kToTrash},
        {"ctrl+shift+d", {0xE0, 0xE1, 0x07}, Deletes::kToTrash},
        {"cmd+option+backspace", {0xE3, 0xE2, 0x2A}, Deletes::kForGood},
        {"cmd+shift+backspace", {0xE3, 0xE1, 0x2A}, Deletes::kForGood},
        {"cmd+right alt+backspace", {0xE3, 0xE6, 0x2A}, Deletes::kForGood},
        {"shift+delete", {0xE1, 0x4C}, Deletes::kForGood},
        {"right shift+delete", {0xE5, 0x4C}, Deletes::kForGood},
        {"shift+backspace", {0xE1, 0x2A}, Deletes::kNothing},
        {"backspace", {0x2A}, Deletes::kNothing},
        {"ctrl+cmd+d", {0xE0, 0xE3, 0x07}, Deletes::kNothing},
        {"ctrl+alt+d", {0xE0, 0xE2, 0x07}, Deletes::kNothing},
        {"d", {0x07}, Deletes::kNothing},
        {"main key last: backspace+cmd", {0x2A, 0xE3}, Deletes::kNothing},
        {"ctrl+c", {0xE0, 0x06}, Deletes::kNothing},
        {"empty", {}, Deletes::kNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::act::deletes(c.chord), c.want);
    }
}

}  // namespace
