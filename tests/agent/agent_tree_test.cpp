// The element tree on fixture trees: which elements become nodes and where, the limits and their
// marks, an application that stops answering, the request and the text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent_tree.h"
#include "platform/headless/element_tree.h"

namespace {

using platform::ElementFacts;
using platform::headless::HeadlessElementTree;

constexpr uint64_t kT0 = 10'000'000;

// Sizes are in screen pixels; the default of 100 x 20 becomes 50 x 10 in the picture.
ElementFacts el(const char* role, const char* name, double x, double y, double w = 100,
                double h = 20) {
    ElementFacts f;
    f.role = role;
    f.name = name;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    return f;
}

// A display of 1000 x 500 screen pixels at (100, 0), shown as a picture of 500 x 250.
desk::at_geometry geometry() {
    // Picture coordinates are the screen's less the origin, then halved: the button at 120,10 of
    // 100 x 20 spans 120 to 220 and 10 to 30, which gives 10,5,60,15.
    desk::at_geometry g;
    g.origin_x = 100;
    g.width = 1000;
    g.height = 500;
    g.picture_width = 500;
    g.picture_height = 250;
    return g;
}

struct Export {
    std::vector<std::string> lines;
    int walked = 0;
    int marks = 0;
    size_t bytes = 0;
};

Export run(HeadlessElementTree& tree, const int32_t* region = nullptr, const char* id = "7") {
    base::ManualClock clock(kT0);
    // The fixture's reads run on this clock, so a slow application reaches the time limit without
    // the test really waiting.
    tree.clock = &clock;
    auto t = std::make_unique<desk::at_tree>();
    desk::at_begin(t.get(), geometry(), region, clock.now_us());
    Export e;
    e.walked = desk::at_walk(tree, t.get(), clock);
    e.marks = t->marks;
    std::string text(desk::kTreeTextBytes, '\0');
    // The walk's result picks the status: 0 means it came to an end by itself or at a limit,
    // anything else that the application stopped answering. The tab in the title shows that texts
    // are escaped.
    e.bytes = desk::at_text(t.get(), id, e.walked ? "timeout" : "ok", "org.example.App",
                            "Main\twindow", text.data(), text.size());
    std::istringstream in(text.substr(0, e.bytes));
    for (std::string line; std::getline(in, line);) e.lines.push_back(line);
    // Elements taken from the tree must all be given back, also when a limit or a hanging
    // application ends the walk early; this is checked for each export.
    EXPECT_TRUE(tree.held.empty()) << "elements left held: " << tree.held.size();
    return e;
}

TEST(TreeExport, NodesAndTheirPlaces) {
    HeadlessElementTree tree;
    // An unnamed group: not listed, its children move up.
    const auto group = tree.add(0, el("group", "", 100, 0, 1000, 500));
    tree.add(group, el("button", "OK", 120, 10));
    tree.add(group, el("button", "", 300, 10));  // a bare button is listed
    // Off the display: not listed, its visible child attaches to the nearest listed ancestor.
    const auto off = tree.add(0, el("pane", "Outside", -500, 0));
    tree.add(off, el("hyperlink", "Help", 200, 100));
    // A named pane with a disabled child whose own child still counts.
    const auto pane = tree.add(0, el("pane", "Sidebar", 100, 200, 200, 200));
    ElementFacts disabled = el("group", "Grey", 100, 200);
    disabled.enabled = false;
    const auto grey = tree.add(pane, disabled);
    ElementFacts box = el("checkbox", "Wrap", 110, 210);
    box.checked = true;
    // The value "1" does not appear in the expected line; the box is told by its "checked" state.
    tree.add(grey, box, std::string("1"));
    ElementFacts expander = el("treeitem", "Files", 110, 250);
    // Setting false differs from leaving it unset: it gives "collapsed", while elements that never
    // set it show no such state.
    expander.expanded = false;
    expander.focused = true;
    tree.add(pane, expander);
    // Without a name the text's value moves into the name column and the value column stays empty.
    tree.add(pane, el("text", "", 110, 300), std::string("Status: ready"));
    tree.add(pane, el("edit", "Search", 110, 330), std::string("Search"));  // value = name
    ElementFacts secret = el("edit", "Password", 110, 360);
    // A secret element is listed with its name, but its value must not reach the text even though
    // the tree holds one.
    secret.secret = true;
    tree.add(pane, secret, std::string("hunter2"));

    const Export e = run(tree);
    EXPECT_EQ(0, e.walked);
    // Depth first, each node followed by its children in the order they were kept (breadth
    // first): the checkbox, found a level deeper, comes after its siblings.
    const std::vector<std::string> want = {
        "7\tok\t500x250\t9\t-\torg.example.App\tMain\\twindow",
        "0\tpane\t-\t0,100,100,200\tSidebar\t",
        "1\ttreeitem\tfocused,collapsed\t5,125,55,135\tFiles\t",
        "1\ttext\t-\t5,150,55,160\tStatus: ready\t",
        "1\tedit\t-\t5,165,55,175\tSearch\t",
        "1\tedit\tpassword\t5,180,55,190\tPassword\t",
        "1\tcheckbox\tchecked\t5,105,55,115\tWrap\t",
        "0\tbutton\t-\t10,5,60,15\tOK\t",
        "0\tbutton\t-\t100,5,150,15\t\t",
        "0\thyperlink\t-\t50,50,100,60\tHelp\t",
    };
    EXPECT_EQ(want, e.lines);
}

TEST(TreeExport, Region) {
    HeadlessElementTree tree;
    tree.add(0, el("button", "Left", 100, 0));
    tree.add(0, el("button", "Right", 700, 300));
    // The region is in picture pixels, not screen pixels: "Right" at 700,300 lands on 300,150 and
    // lies inside, while "Left" ends at x = 50 and is left out.
    const int32_t region[4] = {250, 100, 400, 250};
    const Export e = run(tree, region);
    ASSERT_EQ(2u, e.lines.size());
    EXPECT_EQ("0\tbutton\t-\t300,150,350,160\tRight\t", e.lines[1]);
}

TEST(TreeExport, CutValuesAndNames) {
    HeadlessElementTree tree;
    const std::string long_text(150, 'v');
    // Name and value are each cut from 150 to 100 characters, and the state "cut" tells the reader
    // so.
    tree.add(0, el("edit", std::string(150, 'n').c_str(), 100, 0), long_text);
    const Export e = run(tree);
    ASSERT_EQ(2u, e.lines.size());
    EXPECT_EQ("0\tedit\tcut\t0,0,50,10\t" + std::string(100, 'n') + "\t" + std::string(100, 'v'),
              e.lines[1]);
}

TEST(TreeExport, Limits) {
    struct Case {
        const char* name;
        std::function<void(HeadlessElementTree&)> build;
        size_t lines;
        int marks;
        const char* marks_word;
    };
    // The line counts include the header: 301 lines are 300 nodes, and 33 lines are 32 levels of
    // the 40. A count of 0 means it is not checked.
    const Case cases[] = {
        {"301 elements",
         [](HeadlessElementTree& t) {
             for (int i = 0; i < 301; ++i) t.add(0, el("button", "b", 100 + i, 0));
         },
         301, desk::kMarkNodes, "nodes"},
        {"nested too deep",
         [](HeadlessElementTree& t) {
             platform::ElementId at = 0;
             for (int i = 0; i < 40; ++i) at = t.add(at, el("group", "g", 100, 0));
         },
         33, desk::kMarkDepth, "depth"},
        {"a slow application",
         [](HeadlessElementTree& t) {
             t.read_us = 2000;
             for (int i = 0; i < 400; ++i) t.add(0, el("button", "b", 100 + i, 0));
         },
         0, desk::kMarkTime, "time"},
        {"many unseen elements",
         [](HeadlessElementTree& t) {
             // These lie off the display, so none becomes a node, yet each visit counts; the walk
             // ends at the visit limit with the header alone.
             for (int i = 0; i < 3100; ++i) t.add(0, el("button", "b", -900, 0));
         },
         1, desk::kMarkVisits, "visits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessElementTree tree;
        c.build(tree);
        const Export e = run(tree);
        EXPECT_EQ(c.marks, e.marks);
        if (c.lines) {
            EXPECT_EQ(c.lines, e.lines.size());
        }
        EXPECT_NE(e.lines[0].find(std::string("\t") + c.marks_word + "\t"), std::string::npos)
            << e.lines[0];
        EXPECT_LE(e.bytes, desk::kTreeTextBytes);
    }
}

TEST(TreeExport, SizeLimit) {
    HeadlessElementTree tree;
    const std::string name(100, 'n');
    const std::string value(150, 'v');
    // With 290 elements the node limit of 300 is not reached, so only the size of the text can end
    // this export. Each line carries 100 characters of name and 100 of value.
    for (int i = 0; i < 290; ++i) tree.add(0, el("edit", name.c_str(), 100, 0), value);
    const Export e = run(tree);
    EXPECT_EQ(desk::kMarkSize, e.marks);
    EXPECT_LT(e.lines.size(), 260u);
    EXPECT_LE(e.bytes, desk::kTreeTextBytes);
}

TEST(TreeExport, ApplicationStopsAnswering) {
    HeadlessElementTree tree;
    for (int i = 0; i < 5; ++i) tree.add(0, el("button", "b", 100 + 10 * i, 0));
    const auto hung = tree.add(0, el("button", "late", 200, 0));
    tree.add(0, el("button", "never", 300, 0));
    // The five buttons read before the hang are kept and sent with the status "timeout"; the
    // hanging one and the one after it are missing.
    tree.hangs_at = hung;
    const Export e = run(tree);
    EXPECT_EQ(1, e.walked);
    ASSERT_EQ(6u, e.lines.size());
    EXPECT_EQ("7\ttimeout\t500x250\t5\t-\torg.example.App\tMain\\twindow", e.lines[0]);
}

TEST(TreeExport, RefusedAndEmpty) {
    auto t = std::make_unique<desk::at_tree>();
    char buf[512];
    // A refusal needs no walk: the tree was never begun, so size and count are zero, but the line
    // still has all its columns.
    const size_t n = desk::at_text(t.get(), "8", "off", "", "", buf, sizeof buf);
    EXPECT_EQ("8\toff\t0x0\t0\t-\t\t\n", std::string(buf, n));

    HeadlessElementTree tree;
    tree.add(0, el("group", "", 100, 0));
    const Export e = run(tree, nullptr, "");
    // An empty id is told as 0, and a finished walk without any node turns "ok" into "empty",
    // since the unnamed group is not listed.
    EXPECT_EQ((std::vector<std::string>{"0\tempty\t500x250\t0\t-\torg.example.App\tMain\\twindow"}),
              e.lines);
}

TEST(TreeExport, Gate) {
    desk::ah_state s;
    desk::ah_init(&s, 1);
    EXPECT_STREQ("off", desk::at_gate(&s, kT0));
    desk::ah_control(&s, "claude", nullptr);
    EXPECT_EQ(nullptr, desk::at_gate(&s, kT0));
    s.blocked = 1;
    EXPECT_STREQ("blocked", desk::at_gate(&s, kT0));
    s.paused_until = kT0 + 1;
    // The block is still set here, so a pause is told before a block. A null result, as above,
    // means the tree may be read.
    EXPECT_STREQ("paused", desk::at_gate(&s, kT0));
}

TEST(TreeRequest, Values) {
    struct Case {
        const char* value;
        int ok;
        const char* id;
        int has_region;
        int32_t region[4];
    };
    // An id is 1 to 23 digits, which with the terminator fills the 24 bytes below; a 24th digit is
    // refused, not cut. Spaces may follow a bare id but not a region. A region needs exactly four
    // numbers that fit 32 bits, with x0 < x1 and y0 < y1; negative ones are allowed.
    const Case cases[] = {
        {"7", 1, "7", 0, {}},
        {"8  ", 1, "8", 0, {}},
        {"9 10,10,50,20", 1, "9", 1, {10, 10, 50, 20}},
        {"9 -5,0,5,1", 1, "9", 1, {-5, 0, 5, 1}},
        {"12345678901234567890123", 1, "12345678901234567890123", 0, {}},
        {"7 10,10,5,20", 0, "", 0, {}},  // x0 >= x1
        {"7 10,10,50,10", 0, "", 0, {}},
        {"7 10,10,50", 0, "", 0, {}},
        {"7 10,10,50,20 ", 0, "", 0, {}},
        {"7 10,10,50,20,1", 0, "", 0, {}},
        {"7 1,2,3,99999999999", 0, "", 0, {}},
        {"a7", 0, "", 0, {}},
        {"7a", 0, "", 0, {}},
        {"", 0, "", 0, {}},
        {"123456789012345678901234", 0, "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        char id[24] = {};
        int32_t region[4] = {};
        // Starting from -1 shows that an accepted request without a region really writes the 0.
        int32_t has_region = -1;
        EXPECT_EQ(c.ok, desk::at_request(c.value, id, region, &has_region));
        // After a refusal the outputs are not compared, so callers must go by the return value
        // alone.
        if (!c.ok) continue;
        EXPECT_STREQ(c.id, id);
        EXPECT_EQ(c.has_region, has_region);
        if (c.has_region) {
            EXPECT_EQ(0, std::memcmp(c.region, region, sizeof region));
        }
    }
}

}  // namespace
