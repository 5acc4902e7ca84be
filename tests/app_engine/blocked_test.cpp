// The block list store: its file text, additions, the limit and the refusal test.
#include <gtest/gtest.h>

#include <functional>

#include "engine/blocked.h"

namespace {

using engine::blocked::Block;
using engine::blocked::Blocks;

// Checks Blocks, an ordered list of entries that reads and writes itself as a JSON array. Entries
// come in two ways: block() builds one through block_of, and entry_text() writes one by hand as
// JSON, so parsing does not depend on the code that writes. Most tests then reduce the list to its
// keys with keys_of(), so one comparison covers both membership and order. Tables of cases hold
// the rules for reading, changing and refusing.
const std::string kPk = std::string(64, 'c');

// The key bytes are all 0xcc, whose hex text is the 64 letters c of kPk, so a built block can be
// compared with text that contains kPk.
Block block(std::string key, std::optional<std::string> account = std::nullopt,
            bool reported = false) {
    std::array<uint8_t, 32> pk{};
    pk.fill(0xcc);
    auto b = engine::blocked::block_of(key, pk, account, "dev-" + key, "2025-01-02T03:04:05Z");
    b.reported = reported;
    return b;
}

// rest goes in just before the closing brace and so has to start with a comma. account and
// reported are left out for the cases to add.
std::string entry_text(const std::string& key, const std::string& rest) {
    return "{\"id\":\"b-" + key + "\",\"key\":\"" + key + "\",\"viewer_pk\":\"" + kPk +
           "\",\"device\":\"d\",\"since\":\"2025-01-02T03:04:05Z\"" + rest + "}";
}

std::vector<std::string> keys_of(const Blocks& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks.entries()) out.push_back(b.key);
    return out;
}

TEST(Blocks, FileTextReadsAndDropsByTheRules) {
    // readable and keys are separate because a dropped entry is not an unreadable text: the
    // 63-digit key gives true with no keys, while a missing member gives false.
    struct Case {
        const char* name;
        std::string text;
        bool readable;
        std::vector<std::string> keys;
    };
    // In the last case the keys arrive as a, b, a. The second a replaces the first and stands
    // where it was read, which leaves b, a.
    const Case cases[] = {
        {"empty array", "[]", true, {}},
        {"not JSON", "[", false, {}},
        {"characters after the array", "[] []", false, {}},
        {"missing required member", "[{\"id\":\"b-a\",\"key\":\"a\"}]", false, {}},
        {"account of the wrong type", "[" + entry_text("a", ",\"account\":5") + "]", false, {}},
        {"reported of the wrong type",
         "[" + entry_text("a", ",\"reported\":\"yes\"") + "]",
         false,
         {}},
        {"member given twice", "[" + entry_text("a", ",\"device\":\"e\"") + "]", false, {}},
        {"optional members absent", "[" + entry_text("a", "") + "]", true, {"a"}},
        {"account null",
         "[" + entry_text("a", ",\"account\":null,\"reported\":true") + "]",
         true,
         {"a"}},
        {"63-digit key dropped",
         "[" + entry_text("a", "").replace(entry_text("a", "").find(kPk), 64, kPk.substr(1)) + "]",
         true,
         {}},
        {"unknown members ignored", "[" + entry_text("a", ",\"x\":{}") + "]", true, {"a"}},
        {"a key twice keeps the last, at its place",
         "[" + entry_text("a", "") + "," + entry_text("b", "") + "," +
             entry_text("a", ",\"account\":\"z\"") + "]",
         true,
         {"b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = Blocks::read(c.text);
        EXPECT_EQ(read.readable, c.readable);
        EXPECT_EQ(keys_of(read.blocks), c.keys);
    }
    // Absent optional members read as no account and not reported, and are written out as null and
    // false.
    const auto plain = Blocks::from_text("[" + entry_text("a", "") + "]");
    EXPECT_EQ(plain.entries().at(0).account, std::nullopt);
    EXPECT_FALSE(plain.entries().at(0).reported);
    EXPECT_EQ(plain.to_text(),
              "[{\"id\":\"b-a\",\"key\":\"a\",\"viewer_pk\":\"" + kPk +
                  "\",\"account\":null,\"device\":\"d\",\"since\":\"2025-01-02T03:04:05Z\","
                  "\"reported\":false}]");
    const std::string upper =
        "[" + entry_text("a", "").replace(entry_text("a", "").find(kPk), 64, std::string(64, 'C')) +
        "]";
    // Reading keeps the letter case of the key, although block_of writes lower case.
    EXPECT_EQ(Blocks::from_text(upper).entries().at(0).viewer_pk, std::string(64, 'C'));
}

TEST(Blocks, TextIsCompactInTheFilesMemberOrder) {
    EXPECT_EQ(Blocks().to_text(), "[]");
    Blocks blocks;
    blocks.add(block("k1", "Owner_7", true));
    EXPECT_EQ(
        blocks.to_text(),
        "[{\"id\":\"b-k1\",\"key\":\"k1\",\"viewer_pk\":\"" + kPk +
            "\",\"account\":\"Owner_7\",\"device\":\"dev-k1\",\"since\":\"2025-01-02T03:04:05Z\","
            "\"reported\":true}]");
    EXPECT_EQ(Blocks::from_text(blocks.to_text()), blocks);
}

TEST(Blocks, AddMovesAKeyToTheEndAndDropsTheOldest) {
    Blocks blocks;
    // The first a is reported and the second is not. Adding the second replaces the whole entry,
    // so the flag does not carry over.
    blocks.add(block("a", std::nullopt, true));
    blocks.add(block("b"));
    blocks.add(block("a"));
    EXPECT_EQ(keys_of(blocks), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(blocks.entries().back().reported);

    std::vector<Block> many;
    // k0 to k1024 is one more than the 1024 entries kept, so k0 goes and k1 is in front. Adding
    // k2000 then pushes out k1.
    for (int i = 0; i < 1025; ++i) many.push_back(block("k" + std::to_string(i)));
    auto full = Blocks::from_entries(many);
    ASSERT_EQ(full.entries().size(), 1024u);
    EXPECT_EQ(full.entries().front().key, "k1");
    full.add(block("k2000"));
    EXPECT_EQ(full.entries().size(), 1024u);
    EXPECT_EQ(full.entries().front().key, "k2");

    // The list holds b, a, and shown() turns it round. With no account on these blocks, the name
    // shown is the device text.
    const auto shown = blocks.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, "b-a");  // newest first
    EXPECT_EQ(shown[1].name, "dev-b");
}

// The host copies its list under its lock and works on the copy after: no change of the list
// may show through an earlier copy, nor a change of a copy in the list.
TEST(Blocks, ACopyKeepsTheListAsItWasWhenTaken) {
    Blocks list;
    list.add(block("a"));
    list.add(block("b"));
    const Blocks before = list;
    struct Change {
        const char* name;
        std::function<bool(Blocks&)> apply;
        std::vector<std::string> keys;
        bool a_reported;
    };
    const Change changes[] = {
        {"add", [](Blocks& l) { l.add(block("c")); return true; }, {"a", "b", "c"}, false},
        {"remove", [](Blocks& l) { return l.remove_id("b-a"); }, {"b"}, false},
        {"mark reported", [](Blocks& l) { return l.mark_reported("a"); }, {"a", "b"}, true},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // The row works on its own copy, so list stays as it was for the next row. The second copy
        // is taken before the change, and would show it if the two shared entries.
        Blocks changed = list;
        const Blocks copy = changed;
        // remove_id and mark_reported answer whether the entry was found, as the calls on an empty
        // list below show. The add row returns true by itself.
        ASSERT_TRUE(c.apply(changed));
        EXPECT_EQ(keys_of(changed), c.keys);
        // After the remove row the front entry is b, which was never reported.
        EXPECT_EQ(changed.entries().front().reported, c.a_reported);
        EXPECT_EQ(keys_of(copy), (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(copy.entries().front().reported);
        EXPECT_NE(changed, copy);
    }
    EXPECT_EQ(list, before);
    EXPECT_EQ(list.to_text(), before.to_text());
    // Equal by their entries, however made.
    EXPECT_EQ(Blocks::from_entries({block("a"), block("b")}), list);
    EXPECT_FALSE(Blocks().remove_id("b-a"));
    EXPECT_FALSE(Blocks().mark_reported("a"));
    EXPECT_EQ(Blocks(), Blocks::from_entries({}));
}

TEST(Blocks, RefuseByKeyOrByAccountIgnoringAsciiCase) {
    Blocks blocks;
    blocks.add(block("k1", "Owner_7"));
    blocks.add(block("k2"));
    blocks.add(block("k3", "\xc3\x89va"));  // "Éva"
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> account;
        bool refused;
    };
    // The upper-case letter is the bytes C3 89 and the lower-case one C3 A9. Only ASCII letters
    // are folded, so these two differ. The account "k2" equals a key in the list, but accounts are
    // not compared with keys.
    const Case cases[] = {
        {"by key", "k2", std::nullopt, true},
        {"empty key, no account", "", std::nullopt, false},
        {"by account, other case", "x", "owner_7", true},
        {"account with another digit", "x", "owner_8", false},
        {"account longer", "x", "owner_77", false},
        {"non-ASCII letter in another case", "x", "\xc3\xa9va", false},
        {"a block without account matches by key only", "x", "k2", false},
        {"unknown", "k9", "nobody", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blocks.refuses(c.key, c.account), c.refused);
    }
    // An empty key is not refused even when an entry holds an empty key too.
    Blocks empty_key;
    empty_key.add(block(""));
    EXPECT_FALSE(empty_key.refuses("", std::nullopt));
    EXPECT_FALSE(Blocks().refuses("k2", "owner_7"));
}

TEST(Blocks, BlockOfWritesTheKeyInLowerCaseHex) {
    // Byte 0xAB gives "ab", the 30 zero bytes between give 60 zeros, and 0x01 gives "01" with its
    // leading zero kept.
    std::array<uint8_t, 32> pk{};
    pk[0] = 0xAB;
    pk[31] = 0x01;
    const auto b = engine::blocked::block_of("1a2b-3c4d-5e6f", pk, std::nullopt, "mac",
                                             "2025-01-01T00:00:00Z");
    EXPECT_EQ(b.id, "b-1a2b-3c4d-5e6f");
    EXPECT_EQ(b.viewer_pk, "ab" + std::string(60, '0') + "01");
    EXPECT_FALSE(b.reported);
}

}  // namespace
