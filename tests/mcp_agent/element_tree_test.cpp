// The element-tree text: headers, element lines, escapes, the host's cut words, and the numbered
// listing with its boxes and JSON objects.
#include <gtest/gtest.h>

#include <string>

#include "mcp/act/element_tree.h"

namespace {

namespace inspect = mcp::act::inspect;

// Seven fields parted by TABs, ending in a line feed so that element lines can be appended
// directly. The fourth field is not held against the number of lines that follow: a row below puts
// two elements under this 1 and still parses.
const std::string kHead = "7\tok\t200x100\t1\t-\tApp\tTitle\n";

// Fields past the seventh are ignored, but fewer than seven fail. Numbers may carry a plus but no
// minus, and one that overflows its type fails the whole header instead of being clamped.
TEST(TreeParse, Headers) {
    const struct {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"seven fields", kHead, true},
        {"eight fields", "7\tok\t200x100\t1\t-\tApp\tTitle\textra", true},
        {"no line feed at the end", "7\tok\t200x100\t0\t-\tApp\tTitle", true},
        {"six fields", "7\tok\t200x100\t1\t-\tApp", false},
        {"size without x", "7\tok\t200*100\t1\t-\tApp\tTitle", false},
        {"upper-case X", "7\tok\t200X100\t1\t-\tApp\tTitle", false},
        {"no width", "7\tok\tx100\t1\t-\tApp\tTitle", false},
        {"width past 32 bits", "7\tok\t4294967296x100\t1\t-\tApp\tTitle", false},
        {"an id with a minus", "-7\tok\t200x100\t1\t-\tApp\tTitle", false},
        {"an id with a plus", "+7\tok\t200x100\t1\t-\tApp\tTitle", true},
        {"an id past 64 bits", "18446744073709551616\tok\t200x100\t1\t-\tApp\tTitle", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ok, inspect::Tree::parse(c.text).has_value());
    }
    // Edge values in one header: 4294967295 is 2^32-1, the widest that fits, and a height of 0 is
    // allowed. The empty item between the two commas is kept. The escaped TAB in the app name
    // travels as a backslash and a t, so it cannot split the fields and becomes a real TAB only in
    // the parsed name.
    const auto t = inspect::Tree::parse("+7\tdenied\t+4294967295x0\t9\tnodes,,time\tA\\tpp\tT\\\\");
    ASSERT_TRUE(t);
    EXPECT_EQ(7u, t->id);
    EXPECT_EQ("denied", t->status);
    EXPECT_EQ(4294967295u, t->width);
    EXPECT_EQ(0u, t->height);
    EXPECT_EQ((std::vector<std::string>{"nodes", "", "time"}), t->cuts);
    EXPECT_EQ("A\tpp", t->app);
    EXPECT_EQ("T\\", t->title);
    // The fourth field says 9, yet a header with no lines after it is a valid tree with no
    // elements.
    EXPECT_TRUE(t->elements.empty());
}

TEST(TreeParse, Lines) {
    // The initialisers run role, states, name, value, depth, box, whereas a line on the wire runs
    // depth, role, states, box, name, value.
    inspect::Elem button{"button", {}, "OK", "", 0, {1, 2, 3, 4}};
    inspect::Elem item{"treeitem", {"focused", "collapsed"}, "Files", "v", 2, {-5, 0, 10, 20}};
    const struct {
        const char* name;
        std::string lines;
        std::optional<std::vector<inspect::Elem>> want;
    } cases[] = {
        {"a stray item in the box is dropped", "0\tbutton\t-\t1,2,x,3,4\tOK\t\n",
         std::vector{button}},
        {"signs, states, blank lines between",
         "\n0\tbutton\t-\t1,2,3,4\tOK\t\n\n+2\ttreeitem\tfocused,collapsed\t-5,+0,10,"
         "20\tFiles\tv\textra\n\n",
         std::vector{button, item}},
        {"three numbers in the box", "0\tbutton\t-\t1,2,3\tOK\t\n", std::nullopt},
        {"five numbers in the box", "0\tbutton\t-\t1,2,3,4,5\tOK\t\n", std::nullopt},
        {"a box past 32 bits", "0\tbutton\t-\t1,2,3,2147483648\tOK\t\n", std::nullopt},
        {"five fields", "0\tbutton\t-\t1,2,3,4\tOK\n", std::nullopt},
        {"a negative depth", "-1\tbutton\t-\t1,2,3,4\tOK\t\n", std::nullopt},
        {"a depth that is not a number", "1 \tbutton\t-\t1,2,3,4\tOK\t\n", std::nullopt},
        {"one bad line among good ones", "0\tbutton\t-\t1,2,3,4\tOK\t\n0\tx\t-\t1,2\t\t\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One bad line fails the whole tree, so there is never a partial list. In a box, items
        // that are not numbers are dropped before counting: 1,2,x,3,4 leaves the four needed. A
        // number that overflows, such as 2147483648 (2^31), leaves three and fails.
        const auto t = inspect::Tree::parse(kHead + c.lines);
        ASSERT_EQ(c.want.has_value(), t.has_value());
        if (t) {
            EXPECT_EQ(*c.want, t->elements);
        }
    }
}

// Before an unknown character the backslash is dropped and the character kept, even when it takes
// several bytes; a lone backslash at the end vanishes. The field report's escapes differ here, as
// they keep both.
TEST(TreeText, EscapesWordsAndCuts) {
    const struct {
        const char* wire;
        std::string want;
    } cases[] = {
        {"A\\tB\\\\C", "A\tB\\C"}, {"a\\nb\\rc", "a\nb\rc"},   {"\\q\\\"", "q\""},
        {"end\\", "end"},          {"\\\xC3\xA9", "\xC3\xA9"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(c.want, inspect::unescape(c.wire));
    }
    // Unescaping yields a real TAB, which one_line then turns into a space; a backslash is left as
    // it is.
    EXPECT_EQ("A B\\C", inspect::one_line(inspect::unescape("A\\tB\\\\C")));
    EXPECT_EQ("a b c d", inspect::one_line("a\tb\nc\rd"));

    // A dash means no words only when it is the whole text. Inside a list it is a word like any
    // other, and empty items are kept.
    EXPECT_EQ(std::vector<std::string>{}, inspect::words("-"));
    EXPECT_EQ(std::vector<std::string>{}, inspect::words(""));
    EXPECT_EQ((std::vector<std::string>{"a", "", "-"}), inspect::words("a,,-"));

    // The lookup is exact in case, so Nodes below is not nodes and gets the general wording.
    EXPECT_EQ("300 elements at most, 300 ms at most", inspect::cut_words({"nodes", "time"}));
    EXPECT_EQ("a very big window, 48 KB at most, 32 levels at most, a limit",
              inspect::cut_words({"visits", "size", "depth", "Nodes"}));
    EXPECT_EQ("", inspect::cut_words({}));
}

TEST(TreeListing, LinesBoxesAndObjects) {
    const auto t = inspect::Tree::parse(
        "1\tok\t200x100\t3\t-\tApp\tTitle\n"
        "0\tpane\t-\t0,0,200,100\tMain\\tarea\t\n"
        "1\tedit\tfocused,readonly\t10,10,101,31\tName\tsays \"hi\"\\n\n"
        "12\tbutton\t-\t-7,-3,1,1\t\t\n");
    ASSERT_TRUE(t);
    // Without boxes the screenshot size is not used, hence the zeros. Refs count from 1 in line
    // order. Indentation is two spaces a level but stops at 16, so depth 12 gets 16 spaces and not
    // 24.
    const auto plain = inspect::listing(*t, false, 0, 0);
    EXPECT_EQ(
        "[1] pane «Main area»\n"
        "  [2] edit «Name» \"says \\\"hi\\\"\\n\" (focused, readonly)\n" +
            std::string(16, ' ') + "[3] button\n",
        plain.text);
    ASSERT_EQ(3u, plain.elements.size());
    // The JSON keeps what the text flattens: the TAB in the name and, for the third element, the
    // true depth of 12. Empty names, values and states are left out.
    EXPECT_EQ(R"({"depth":0,"name":"Main\tarea","ref":1,"role":"pane"})", plain.elements[0].dump());
    EXPECT_EQ(R"({"depth":1,"name":"Name","ref":2,"role":"edit","state":["focused","readonly"],)"
              R"("value":"says \"hi\"\n"})",
              plain.elements[1].dump());
    EXPECT_EQ(R"({"depth":12,"ref":3,"role":"button"})", plain.elements[2].dump());

    // 200 x 100 host pixels onto a 300 x 150 screenshot: corners outward, negatives toward zero.
    const auto boxed = inspect::listing(*t, true, 300, 150);
    // Both axes scale by 1.5. The edit's right edge 101 gives 151.5 and rounds up to 152, and its
    // bottom 31 gives 46.5 and becomes 47. The button's left edge -7 gives -10.5, cut to -10.
    EXPECT_NE(std::string::npos, boxed.text.find("[1] pane «Main area» [0,0,300,150]\n"));
    EXPECT_NE(std::string::npos, boxed.text.find("(focused, readonly) [15,15,152,47]\n"));
    EXPECT_NE(std::string::npos, boxed.text.find("[3] button [-10,-4,2,2]\n"));
    EXPECT_EQ("[15,15,152,47]", boxed.elements[1]["box"].dump());

    // A tree of no size divides by one.
    auto empty = *t;
    // With a divisor of 1 the far corner is 200 * 300 = 60000 and 100 * 150 = 15000. The change is
    // made on a copy, so the parsed tree stays as it was.
    empty.width = empty.height = 0;
    EXPECT_EQ("[0,0,60000,15000]",
              inspect::listing(empty, true, 300, 150).elements[0]["box"].dump());
}

}  // namespace
