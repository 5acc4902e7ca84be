// The extension's tree without a mount: identifiers, items of state and listing answers, shown
// names, anchors and what went between two states.
#include <gtest/gtest.h>

#include "desk/place_paths.h"
#include "items.h"
#include "tree_json.h"

namespace {

using exttest::entry;
using exttest::top;
using hvf::json;

// Checks the functions that turn the place's JSON answers into the tree, by passing hand-built
// values and comparing the results. hvf_parse reads identifiers and shown_names makes names
// displayable and distinct. hvf_state_items builds copy folders and their tops from a state, and
// hvf_listing_items hangs a listing's entries under those tops. anchor_of reduces a state to
// twelve bytes, and hvf_gone compares two item lists by identifier. The tests share no state and
// can run in any order.
TEST(HvfParse, OnlyTheExtensionsOwnForms) {
    struct Case {
        const char* ident;
        bool ok;
        uint32_t copy;
        char kind;
        uint32_t index;
    };
    // The accepted form is "c" and a decimal copy number, optionally followed by ".t" or ".e" and
    // an index. 4294967295 is the largest 32-bit number; 4294967296 is refused instead of wrapping
    // to 0. Signs and spaces are refused too, though strtoul would skip or accept them. Kind 0
    // means the identifier names the copy itself.
    const Case cases[] = {
        {"c7", true, 7, 0, 0},         {"c7.t0", true, 7, 't', 0},   {"c7.e12", true, 7, 'e', 12},
        {"c4294967295", true, 4294967295u, 0, 0},                    {"c7.x1", false, 0, 0, 0},
        {"c7.", false, 0, 0, 0},       {"c7t0", false, 0, 0, 0},     {"7", false, 0, 0, 0},
        {"c7.t0x", false, 0, 0, 0},    {"/", false, 0, 0, 0},        {"c", false, 0, 0, 0},
        {"c+7", false, 0, 0, 0},       {"c 7", false, 0, 0, 0},      {"c-1", false, 0, 0, 0},
        {"c4294967296", false, 0, 0, 0}, {"c7.t", false, 0, 0, 0},   {"c7.t+1", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        const auto p = hvf::hvf_parse(c.ident);
        ASSERT_EQ(p.has_value(), c.ok);
        if (!p) continue;
        EXPECT_EQ(p->copy, c.copy);
        EXPECT_EQ(p->kind, c.kind);
        EXPECT_EQ(p->index, c.index);
    }
}

TEST(ShownNames, UnsafeNamesAndTwins) {
    struct Case {
        const char* name;
        std::vector<std::string> in, want;
    };
    // A name that is empty, a dot name, not valid UTF-8, or holds a slash or a zero byte becomes
    // "_". Replaced names then go through the same numbering as other twins, so five of them end
    // at "_ (5)". The suffix follows the whole name, extension included. In "a taken suffix" the
    // second "a" would become "a (2)", but that name is in use, so it moves on to "a (3)".
    const Case cases[] = {
        {"plain", {"a.txt", "b"}, {"a.txt", "b"}},
        {"unsafe", {"", ".", "..", "a/b", "\xff"}, {"_", "_ (2)", "_ (3)", "_ (4)", "_ (5)"}},
        {"twins", {"a.txt", "a.txt", "a.txt"}, {"a.txt", "a.txt (2)", "a.txt (3)"}},
        {"a taken suffix", {"a", "a (2)", "a"}, {"a", "a (2)", "a (3)"}},
        {"nul", {std::string("a\0b", 3)}, {"_"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desk::place::shown_names(c.in), c.want);
    }
}

// The default run and generation suit tests that look only at the copies; the anchor tests pass
// their own.
json state_with(json copies, uint32_t run = 5, uint64_t gen = 9) {
    return json{{"run", run}, {"gen", gen}, {"copies", std::move(copies)}};
}


TEST(HvfStateItems, CopyFoldersThenTheirTops) {
    const json s = state_with(json::array(
        {json{{"c", 7}, {"tops", {top(0, "a.txt"), top(1, "", "folder"), top(2, "a.txt")}}},
         json{{"c", 8}, {"tops", json::array()}}, json("junk")}));
    const auto items = hvf::hvf_state_items(s);
    // Two copy folders and three tops make five. The "junk" element is not an object and adds
    // nothing.
    ASSERT_EQ(items.size(), 5u);
    struct Want {
        const char *ident, *parent, *name, *shown;
        bool folder;
        uint64_t size;
    };
    // Each copy is followed directly by its tops, so a parent comes before its children. The empty
    // name is already "_" in _name, whereas the twin suffix appears only in shown: c7.t2 keeps
    // "a.txt" as its _name.
    const Want want[] = {{"c7", "/", "c7", "c7", true, 0},
                         {"c7.t0", "c7", "a.txt", "a.txt", false, 3},
                         {"c7.t1", "c7", "_", "_", true, 3},
                         {"c7.t2", "c7", "a.txt", "a.txt (2)", false, 3},
                         {"c8", "/", "c8", "c8", true, 0}};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(want[i].ident);
        EXPECT_EQ(items[i]._ident, want[i].ident);
        EXPECT_EQ(items[i]._parent, want[i].parent);
        EXPECT_EQ(items[i]._name, want[i].name);
        EXPECT_EQ(items[i].shown, want[i].shown);
        EXPECT_EQ(items[i]._folder, want[i].folder);
        EXPECT_EQ(items[i]._size, want[i].size);
        // Items built from a state carry no time; the times come with the listing.
        EXPECT_EQ(items[i]._mtime, 0u);
    }
    EXPECT_TRUE(hvf::hvf_state_items(json{{"run", 1}}).empty()) << "no copies, no items";
    EXPECT_TRUE(hvf::hvf_state_items(json::array()).empty());
}


TEST(HvfListingItems, TwinsOrphansAndMarks) {
    const json copy{{"c", 7},
                    {"tops", {top(0, "a.txt"), top(1, "a.txt"), top(2, "d", "folder"),
                              top(3, "", "folder")}}};
    // Eleven elements go in and seven items come out. Entry 5, entries 6 and 7, and the bare
    // number are dropped.
    const json entries = json::array({
        entry(1, "a.txt"), entry(2, "d", "folder"), entry(3, "d/x"), entry(4, "a.txt"),
        entry(5, "a.txt"),                         // a third twin: no top left
        entry(6, "b", "folder"), entry(7, "b/c.txt"),  // no top "b": skipped with its children
        entry(8, "d/x"),                           // a twin inside a folder
        entry(9, "", "folder"), entry(10, "/y"),   // the empty name pairs with the "_" top
        json(3),
    });
    const auto items = hvf::hvf_listing_items(7, copy, entries);
    struct Want {
        const char *ident, *parent, *shown;
        uint64_t mtime;
    };
    // Top-level entries pair with tops of the same name in order, and take over the top's
    // identifier: entry 1 becomes c7.t0, entry 4 becomes c7.t1, and entry 5 finds none left.
    // Deeper entries keep their own index but hang under the paired identifier, so "d/x" is c7.e3
    // with parent c7.t2. The output follows the order of the listing, not that of the tops.
    const Want want[] = {{"c7.t0", "c7", "a.txt", 5000},  {"c7.t2", "c7", "d", 5000},
                         {"c7.e3", "c7.t2", "x", 5000},   {"c7.t1", "c7", "a.txt (2)", 5000},
                         {"c7.e8", "c7.t2", "x (2)", 5000}, {"c7.t3", "c7", "_", 5000},
                         {"c7.e10", "c7.t3", "y", 5000}};
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(want[i].ident);
        EXPECT_EQ(items[i]._ident, want[i].ident);
        EXPECT_EQ(items[i]._parent, want[i].parent);
        EXPECT_EQ(items[i].shown, want[i].shown);
        EXPECT_EQ(items[i]._mtime, want[i].mtime);
    }
    // Entries that are not an array give an empty result, not an exception.
    EXPECT_TRUE(hvf::hvf_listing_items(7, copy, json{{"entries", 1}}).empty());
}

TEST(AnchorOf, RunThenGenerationLittleEndian) {
    const auto a = hvf::anchor_of(state_with(json::array(), 0x01020304, 0x1122334455667788ull));
    // The first four bytes are the run and the next eight the generation, each with its lowest
    // byte first, so 0x01020304 starts with 4.
    const std::array<uint8_t, 12> want{4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(a, want);
    // A state without run and generation counts as zero for both.
    EXPECT_EQ(hvf::anchor_of(json::object()), (std::array<uint8_t, 12>{}));
    // The copies do not enter the anchor, so a change to them shows only if the run or generation
    // changes as well.
    EXPECT_EQ(hvf::anchor_of(state_with(json::array(), 1, 2)),
              hvf::anchor_of(state_with(json::array({json{{"c", 1}}}), 1, 2)));
}

TEST(HvfGone, WhatTheNewStateNoLongerHolds) {
    const auto before = hvf::hvf_state_items(state_with(json::array(
        {json{{"c", 1}, {"tops", {top(0, "a")}}}, json{{"c", 2}, {"tops", {top(0, "b")}}}})));
    const auto now = hvf::hvf_state_items(state_with(json::array(
        {json{{"c", 2}, {"tops", {top(0, "b", "file", 99)}}}, json{{"c", 3}, {"tops", {top(0, "c")}}}})));
    // Copy 1 is reported with its top, in the order of the earlier list. Copy 3 is new and is not
    // reported, and c2.t0 counts as still there although its size went from 3 to 99.
    EXPECT_EQ(hvf::hvf_gone(before, now), (std::vector<std::string>{"c1", "c1.t0"}));
    EXPECT_TRUE(hvf::hvf_gone(now, now).empty()) << "a size change is no change";
}

}  // namespace
