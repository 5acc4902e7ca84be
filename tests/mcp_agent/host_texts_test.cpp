// The host's own encoders against the readers: what a host writes for a focused field or an
// element tree parses back to what it was told.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agent_field.h"
#include "agent_state.h"
#include "agent_tree.h"
#include "mcp/act/element_tree.h"
#include "mcp/field.h"

namespace {

namespace inspect = mcp::act::inspect;
using mcp::field::Field;

// Sends values through the desk encoders and back through the mcp parsers, then compares them with
// results built by hand. For a field, host_field fills the host's struct, encode turns it into one
// line, and edit gives the Field that parsing should return. For a tree, HostTree starts an
// at_tree with its screen size, takes elements through add, and parsed writes the text and parses
// it. A parent has to be added before its children, because add returns the number they name it
// by. The tree tests then check how listing scales, numbers and indents what was parsed.
std::string encode(const desk::ax_field& f) {
    desk::ah_state s;
    desk::ah_init(&s, 1);
    desk::ah_control(&s, "claude", nullptr);
    char line[1000];
    desk::field_encode(&s, &f, 1, line);
    return line;
}

// A caret of -1 stands for a selection the host cannot tell, so sel_len becomes -1 with it; a
// length of -1 likewise parses to no length. Any caret from 0 up gets an empty selection.
desk::ax_field host_field(const std::string& value, int64_t caret, int64_t length,
                          int32_t flags = 0) {
    desk::ax_field f;
    f.present = 1;
    std::snprintf(f.role, sizeof f.role, "edit");
    std::snprintf(f.label, sizeof f.label, "Name");
    std::snprintf(f.value, sizeof f.value, "%s", value.c_str());
    f.flags = flags;
    f.sel_start = caret;
    f.sel_len = caret < 0 ? -1 : 0;
    f.length = length;
    return f;
}

Field edit(std::optional<std::string> value, std::optional<uint64_t> caret,
           std::optional<uint64_t> length, uint64_t from, bool cut) {
    Field f;
    f.role = "edit";
    f.name = "Name";
    f.value = std::move(value);
    if (caret) f.selection = std::pair{*caret, uint64_t{0}};
    f.length = length;
    f.from = from;
    f.cut = cut;
    return f;
}

TEST(HostTexts, FieldReports) {
    const std::string x3000(3000, 'x');
    const std::string emoji = "\xF0\x9F\x98\x80" + std::string(999, 'x');
    Field password = edit(std::nullopt, std::nullopt, std::nullopt, 0, false);
    password.password = true;
    // The window holds 500 characters, 350 of them before the caret if the text allows. For a
    // caret at 2900 that would start at 2550, where only 450 are left, so it moves back to 2500;
    // 801 - 350 gives 451. Offsets count UTF-16 units but the window counts characters, so an
    // emoji and 499 letters fill it with 501 units. In the escape case 0x7F and 0x01 come back as
    // blanks, while tabs, line ends and backslashes survive.
    const struct {
        const char* name;
        desk::ax_field host;
        Field want;
    } cases[] = {
        {"password", host_field("", -1, -1, desk::kFieldPassword), password},
        {"every escape", host_field("a\tb\nc\rd\\e\\n\\\\f\x7Fg\x01", 0, 16),
         edit("a\tb\nc\rd\\e\\n\\\\f g ", 0, 16, 0, false)},
        {"a caret at 2900 of 3000", host_field(x3000, 2900, 3000),
         edit(std::string(500, 'x'), 2900, 3000, 2500, true)},
        // The emoji is two units before the caret: the window starts at unit 451.
        {"an emoji before the caret", host_field(emoji, 801, 1001),
         edit(std::string(500, 'x'), 801, 1001, 451, true)},
        {"an emoji inside the window", host_field(emoji, 10, 1001),
         edit("\xF0\x9F\x98\x80" + std::string(499, 'x'), 10, 1001, 0, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = encode(c.host);
        EXPECT_EQ(c.want, Field::parse(line)) << line;
        const auto answer = Field::parse_answer("42\t" + line);
        ASSERT_TRUE(answer);
        EXPECT_EQ(c.want, answer->second);
    }
    EXPECT_EQ("field edit «Name» \"" + std::string(500, 'x') +
                  "\" (caret at 2900 of 3000, nothing selected, showing 2500..3000 of 3000)",
              mcp::field::display(*Field::parse(encode(host_field(x3000, 2900, 3000)))));
}

// A display of 2732 x 1536 screen pixels sent as a picture of the same size; the agent's
// screenshot is 1366 wide.
struct HostTree {
    std::unique_ptr<desk::at_tree> t = std::make_unique<desk::at_tree>();
    HostTree() {
        desk::at_geometry g;
        g.width = 2732;
        g.height = 1536;
        g.picture_width = 2732;
        g.picture_height = 1536;
        desk::at_begin(t.get(), g, nullptr, 0);
    }
    // Width and height are odd so that halving them for the screenshot leaves a fraction and shows
    // which way each edge is rounded. A parent of -1 puts the element at the top level.
    int32_t add(int32_t parent, const char* role, const char* name, const char* value, double x,
                double y, int32_t flags = 0) {
        desk::at_info info;
        info.role = role;
        info.name = name;
        info.value = value;
        info.x = x;
        info.y = y;
        info.width = 101;
        info.height = 21;
        info.flags = flags;
        return desk::at_add(t.get(), parent, &info);
    }
    std::optional<inspect::Tree> parsed(const char* app, const char* title) const {
        std::string text(desk::kTreeTextBytes, '\0');
        // at_text returns how many bytes it wrote; without the resize the parser would also get
        // the unused zero bytes of the buffer.
        text.resize(desk::at_text(t.get(), "99", "ok", app, title, text.data(), text.size()));
        return inspect::Tree::parse(text);
    }
};

TEST(HostTexts, TreeWithEscapes) {
    HostTree host;
    const int32_t pane = host.add(-1, "pane", "Tab\there", "", 0, 0);
    host.add(pane, "edit", "Path", "C:\\new\nline\\", 11, 21, desk::kNodeFocused);
    const auto t = host.parsed("back\\slash", "Title\twith tab");
    ASSERT_TRUE(t);
    EXPECT_EQ(99u, t->id);
    EXPECT_EQ("back\\slash", t->app);
    EXPECT_EQ("Title\twith tab", t->title);
    EXPECT_TRUE(t->cuts.empty());
    ASSERT_EQ(2u, t->elements.size());
    EXPECT_EQ((inspect::Elem{"pane", {}, "Tab\there", "", 0, {0, 0, 101, 21}}), t->elements[0]);
    EXPECT_EQ((inspect::Elem{"edit", {"focused"}, "Path", "C:\\new\nline\\", 1, {11, 21, 112, 42}}),
              t->elements[1]);
    // The scale is 1366 / 2732, one half. Near edges round down and far edges round up, so the box
    // still covers the element: 11,21,112,42 halves to 5.5,10.5,56,21 and is listed as 5,10,56,21.
    const auto l = inspect::listing(*t, true, 1366, 768);
    EXPECT_EQ(
        "[1] pane «Tab here» [0,0,51,11]\n"
        "  [2] edit «Path» \"C:\\\\new\\nline\\\\\" (focused) [5,10,56,21]\n",
        l.text);
}

TEST(HostTexts, TreeCutAtThreeHundred) {
    HostTree host;
    // Ten more than the limit: the first 300 are kept, so the last one is "Open 299" at y = 4 *
    // 299 = 1196.
    for (int i = 0; i < 310; ++i) {
        const std::string name = "Open " + std::to_string(i);
        host.add(-1, "button", name.c_str(), "", 0, 4 * i);
    }
    const auto t = host.parsed("app", "many");
    ASSERT_TRUE(t);
    EXPECT_EQ(std::vector<std::string>{"nodes"}, t->cuts);
    EXPECT_EQ("300 elements at most", inspect::cut_words(t->cuts));
    ASSERT_EQ(300u, t->elements.size());
    EXPECT_EQ("Open 299", t->elements.back().name);
    const auto l = inspect::listing(*t, true, 1366, 768);
    ASSERT_EQ(300u, l.elements.size());
    // y 1196..1217 of 1536 lands on 598..609 of 768.
    EXPECT_EQ(R"({"box":[0,598,51,609],"depth":0,"name":"Open 299","ref":300,"role":"button"})",
              l.elements.back().dump());
    EXPECT_NE(std::string::npos, l.text.find("\n[300] button «Open 299» [0,598,51,609]\n"));
}

TEST(HostTexts, TreeCutInDepth) {
    HostTree host;
    int32_t parent = -1;
    // Each level hangs under the one before, and the result of add is passed on even past the
    // limit. If a dropped level led to a parent of -1, the next one would start a new top-level
    // element and the count below would exceed 32.
    for (int i = 0; i < 40; ++i) parent = host.add(parent, "group", "Level", "", i, i);
    const auto t = host.parsed("app", "deep");
    ASSERT_TRUE(t);
    EXPECT_EQ(std::vector<std::string>{"depth"}, t->cuts);
    EXPECT_EQ("32 levels at most", inspect::cut_words(t->cuts));
    ASSERT_EQ(32u, t->elements.size());
    EXPECT_EQ(31u, t->elements.back().depth);
    // Without boxes no picture size is needed. Indentation grows by two blanks a level but stops
    // at 16, so depth 31 is indented like depth 8 and not by 62.
    const auto l = inspect::listing(*t, false, 0, 0);
    EXPECT_NE(std::string::npos, l.text.find("\n" + std::string(16, ' ') + "[32] group «Level»\n"));
    EXPECT_EQ(std::string::npos, l.text.find(std::string(17, ' ')));
}

}  // namespace
