// The listing format and its strict reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "fx_listing.h"
#include "fx_names.h"
#include "zn/zn.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One entry as the tests want it written. The fields are passed on unchecked, so a row can hold a
// name that the reader must refuse.
struct Row {
    uint8_t kind;
    uint64_t size;
    uint64_t mtime;
    std::string name;
};

// Writes the row count first and then the rows in order, as the reader expects. Bad names go
// through as given, which lets the refusal tests build their input with the same writer.
Bytes listing_of(const std::vector<Row>& rows) {
    Bytes out;
    zn::fx::listing_begin(out, static_cast<uint32_t>(rows.size()));
    for (const Row& r : rows) zn::fx::listing_append(out, r.kind, r.size, r.mtime, r.name);
    return out;
}

// Reads every entry; the last result (0 at the end, -1 malformed) goes to *end.
std::vector<zn_fx_entry> read_all(const Bytes& b, int* end) {
    std::vector<zn_fx_entry> out;
    uint64_t pos = 0;
    zn_fx_entry e{};
    int r;
    while ((r = zn_fx_listing_next(b.data(), b.size(), &pos, &e)) == 1) out.push_back(e);
    *end = r;
    return out;
}

TEST(FxListing, EntriesReadBackInOrderWithTheirFields) {
    // The rows cover a size beyond 32 bits, a name with multi-byte characters, zero size and time,
    // and a name of 1023 bytes, the longest that is kept whole.
    const std::vector<Row> rows = {
        {ZN_FX_FOLDER, 0, 1'700'000'000'123, "photos"},
        {ZN_FX_FILE, 1ull << 40, 42, "photos/зима 2024.jpg"},
        {ZN_FX_PICTURE, 7, 0, "picture.png"},
        {ZN_FX_FILE, 0, 0, std::string(1023, 'n')},
    };
    const Bytes b = listing_of(rows);
    EXPECT_EQ(4u, zn::get_u32(b.data()));
    // The reader does not return 9, so a stale value cannot pass for a result.
    int end = 9;
    const auto got = read_all(b, &end);
    EXPECT_EQ(0, end);
    ASSERT_EQ(rows.size(), got.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].kind, got[i].kind);
        EXPECT_EQ(rows[i].size, got[i].size);
        EXPECT_EQ(rows[i].mtime, got[i].mtime_ms);
        EXPECT_EQ(rows[i].name, got[i].name);
    }
}

TEST(FxListing, PositionRules) {
    zn_fx_entry e{};
    uint64_t pos = 0;
    const Bytes three = {0, 0, 0};
    EXPECT_EQ(-1, zn_fx_listing_next(three.data(), three.size(), &pos, &e)) << "shorter than the count";
    const Bytes empty = listing_of({});
    pos = 0;
    EXPECT_EQ(0, zn_fx_listing_next(empty.data(), empty.size(), &pos, &e));
    // Even without entries the position moves past the four-byte count.
    EXPECT_EQ(4u, pos);
    // The count is not checked against the entries.
    Bytes lying = listing_of({{ZN_FX_FILE, 1, 2, "a"}});
    // With the count raised to 1000 the one real entry is still read, and the end of the bytes
    // gives 0 rather than -1.
    zn::put_u32(lying.data(), 1000);
    int end = 9;
    EXPECT_EQ(1u, read_all(lying, &end).size());
    EXPECT_EQ(0, end);
    pos = lying.size() + 5;
    EXPECT_EQ(0, zn_fx_listing_next(lying.data(), lying.size(), &pos, &e)) << "past the end";
}

TEST(FxListing, NamesAreCutAt1023Bytes) {
    // The reader refuses a length of 1024, as MalformedFraming shows, so the cut has to happen on
    // the writing side.
    const Bytes b = listing_of({{ZN_FX_FILE, 1, 2, std::string(1500, 'x')}});
    int end = 9;
    const auto got = read_all(b, &end);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(std::string(1023, 'x'), got[0].name);
}

// One malformed entry ends the reading; the good entry before it is still read.
TEST(FxListing, ReaderRefusals) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case names[] = {
        {"empty", ""},
        {"two separators in a row", "a//b"},
        {"trailing separator", "a/b/"},
        {"leading separator", "/a"},
        {"dot component", "a/./b"},
        {"dot-dot component", "a/../b"},
        {"dot-dot alone", ".."},
        {"dot alone", "."},
        {"tab", "a\tb"},
        {"newline", "a\nb"},
        {"escape", "a\x1b"},
        {"backslash", "a\\b"},
        {"NUL", std::string("a\0b", 3)},
    };
    for (const Case& c : names) {
        SCOPED_TRACE(c.what);
        // The good entry comes first, so one entry followed by -1 proves that the second was
        // refused and not the whole listing.
        const Bytes b = listing_of({{ZN_FX_FILE, 1, 1, "fine"}, {ZN_FX_FILE, 1, 1, c.name}});
        int end = 9;
        EXPECT_EQ(1u, read_all(b, &end).size());
        EXPECT_EQ(-1, end);
    }
}

TEST(FxListing, MalformedFraming) {
    const Bytes good = listing_of({{ZN_FX_FILE, 5, 6, "abc"}});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes kind3 = good;
    // The kind is the first byte of an entry, right after the four-byte count.
    kind3[4] = 3;
    Bytes long_name = listing_of({{ZN_FX_FILE, 5, 6, std::string(1023, 'z')}});
    // Kind, size and time take 1 + 8 + 8 = 17 bytes, so the two-byte name length of the first
    // entry starts at 4 + 17 = 21. An entry's head is thus 19 bytes, and the "head cut" case keeps
    // 18 of them.
    zn::put_u16(long_name.data() + 4 + 17, 1024);
    // The extra byte makes the data as long as the length claims. Without it the entry would be
    // refused as cut short, and the name limit would go untested.
    long_name.push_back('z');
    const Case cases[] = {
        {"head cut", Bytes(good.begin(), good.begin() + 4 + 18)},
        {"name cut", Bytes(good.begin(), good.end() - 1)},
        {"kind 3", kind3},
        {"name of 1024 bytes", long_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int end = 9;
        EXPECT_TRUE(read_all(c.bytes, &end).empty());
        EXPECT_EQ(-1, end);
    }
}

TEST(FxNames, ListableNameFollowsTheReader) {
    EXPECT_TRUE(zn::fx::listable_name("a"));
    // Dots are refused just where a whole component is "." or "..", so "...a", "..b" and "c."
    // pass.
    EXPECT_TRUE(zn::fx::listable_name("...a/..b/c."));
    EXPECT_TRUE(zn::fx::listable_name(" / "));
    EXPECT_FALSE(zn::fx::listable_name(std::string(1024, 'a')));
    EXPECT_EQ("a/b", zn::fx::join("a", "b"));
    EXPECT_EQ("a/b", zn::fx::join("a/", "b"));
    // An empty first part adds no separator, since "/b" would be refused by the reader.
    EXPECT_EQ("b", zn::fx::join("", "b"));
}

}  // namespace
