// The paired viewers store: its file text, its drop rules, upsert and the returning check.
#include <gtest/gtest.h>

#include "engine/pairs.h"
#include "view/dial.h"

namespace {

using engine::pairs::Pair;
using engine::pairs::Pairs;

// Checks Pairs from file text to lookup: reading with its drop rules, writing, upsert, and
// came_by, which decides whether a dialed number belongs to a stored viewer. pair_with and
// object_text build the same viewer once as a value and once as JSON, so both directions can be
// compared. A pair is identified by its key; a second one with that key replaces the fields and
// keeps the place. Reading drops a pair whose secret is malformed, while upsert stores it, so
// came_by has to cope with such pairs.
const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

Pair pair_with(std::string key, std::string secret = kSecret, std::string name = "ann") {
    Pair p;
    // The id is built before key is moved from on the next line; afterwards key would no longer
    // hold its text.
    p.id = "p-" + key;
    p.key = std::move(key);
    p.viewer_pk = std::string(64, 'b');
    p.secret = std::move(secret);
    p.name = std::move(name);
    p.device = "Ann's laptop";
    p.since = "2025-01-02T03:04:05Z";
    return p;
}

// Members stand in the order to_text writes them, which lets a test compare whole strings. Values
// are not escaped, and extra needs a leading comma.
std::string object_text(const std::string& key, const std::string& secret, const std::string& name,
                        const std::string& extra = "") {
    return "{\"id\":\"p-" + key + "\",\"key\":\"" + key + "\",\"viewer_pk\":\"" +
           std::string(64, 'b') + "\",\"secret\":\"" + secret + "\",\"name\":\"" + name +
           "\",\"device\":\"Ann's laptop\",\"since\":\"2025-01-02T03:04:05Z\"" + extra + "}";
}

// Replaces the first occurrence. from has to occur in the text: otherwise find gives npos and
// replace throws.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

std::vector<std::string> keys_of(const Pairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs.entries()) out.push_back(p.key);
    return out;
}

TEST(Pairs, FileTextReadsAndDropsByTheRules) {
    // Upper case in the first half alone, so a reader that lower-cased secrets would be noticed.
    const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    struct Case {
        const char* name;
        std::string text;
        bool readable;
        std::vector<std::string> keys;
    };
    // Faults of structure, such as a missing or repeated member, make the whole text unreadable. A
    // malformed secret drops just its own pair and the rest is kept. An empty list can thus mean
    // either, and the readable flag tells them apart.
    const Case cases[] = {
        {"empty array", "[]", true, {}},
        {"white space around", " \n[]\t", true, {}},
        {"empty text", "", false, {}},
        {"not JSON", "pairs", false, {}},
        {"an object, not an array", "{}", false, {}},
        {"characters after the array", "[]x", false, {}},
        {"missing member", "[{\"id\":\"p-a\"}]", false, {}},
        {"member not a string",
         "[" + replaced(object_text("a", kSecret, "ann"), "\"p-a\"", "7") + "]",
         false,
         {}},
        {"member given twice",
         "[" + object_text("a", kSecret, "ann", ",\"name\":\"x\"") + "]",
         false,
         {}},
        {"63-digit secret dropped",
         "[" + object_text("a", kSecret.substr(1), "ann") + "," + object_text("b", kSecret, "bo") +
             "]",
         true,
         {"b"}},
        {"65-digit secret dropped", "[" + object_text("a", kSecret + "0", "ann") + "]", true, {}},
        {"non-hex secret dropped",
         "[" + object_text("a", "g" + kSecret.substr(1), "ann") + "]",
         true,
         {}},
        {"upper-case secret kept", "[" + object_text("a", upper, "ann") + "]", true, {"a"}},
        {"unknown members ignored",
         "[" + object_text("a", kSecret, "ann", ",\"extra\":[1]") + "]",
         true,
         {"a"}},
        {"one key twice: first place, second's fields",
         "[" + object_text("a", kSecret, "first") + "," + object_text("b", kSecret, "bo") + "," +
             object_text("a", kSecret, "second") + "]",
         true,
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = Pairs::read(c.text);
        EXPECT_EQ(read.readable, c.readable);
        EXPECT_EQ(keys_of(read.pairs), c.keys);
        // from_text gives the same list without the flag, so through it an unreadable file looks
        // like an empty one.
        EXPECT_EQ(Pairs::from_text(c.text), read.pairs);
    }
    // The keys in the table cannot show whose fields were kept, so the name is checked here.
    const auto twice = Pairs::from_text("[" + object_text("a", kSecret, "first") + "," +
                                        object_text("a", kSecret, "second") + "]");
    EXPECT_EQ(twice.entries().at(0).name, "second");
    EXPECT_EQ(Pairs::from_text("[" + object_text("a", upper, "ann") + "]").entries().at(0).secret,
              upper);
}

TEST(Pairs, TextIsCompactInTheFilesMemberOrder) {
    EXPECT_EQ(Pairs().to_text(), "[]");
    Pairs pairs;
    // The quotes in the name have to come out escaped, or the text could not be read back.
    ASSERT_TRUE(pairs.upsert(pair_with("1a2b-3c4d-5e6f", kSecret, "ann \"A\"")));
    const std::string want =
        "[{\"id\":\"p-1a2b-3c4d-5e6f\",\"key\":\"1a2b-3c4d-5e6f\",\"viewer_pk\":\"" +
        std::string(64, 'b') + "\",\"secret\":\"" + kSecret +
        "\",\"name\":\"ann \\\"A\\\"\",\"device\":\"Ann's laptop\","
        "\"since\":\"2025-01-02T03:04:05Z\"}]";
    EXPECT_EQ(pairs.to_text(), want);
    EXPECT_EQ(Pairs::from_text(want), pairs);
    // Extra members read are not written back.
    EXPECT_EQ(Pairs::from_text("[" + object_text("a", kSecret, "ann", ",\"x\":1") + "]").to_text(),
              "[" + object_text("a", kSecret, "ann") + "]");
}

TEST(Pairs, WritingNeverDropsTheListForOneBadText) {
    Pairs pairs;
    // ff is not valid UTF-8 and cannot stand in JSON text. It is written as U+FFFD, so one bad
    // name costs neither its own pair nor the other.
    ASSERT_TRUE(pairs.upsert(pair_with("a", kSecret, "ann\xff")));
    ASSERT_TRUE(pairs.upsert(pair_with("b")));
    const auto back = Pairs::read(pairs.to_text());
    ASSERT_TRUE(back.readable);
    ASSERT_EQ(back.pairs.entries().size(), 2u);
    EXPECT_EQ(back.pairs.entries()[0].name, "ann\xef\xbf\xbd");
}

TEST(Pairs, HoldEightyAndReplaceInPlace) {
    std::string text = "[";
    // Writes k0 to k80, one more than the store holds, and then k3 again. k80 finds no place and
    // is dropped, but the later k3 still replaces the fourth entry, because a key already held
    // needs no new place.
    for (int i = 0; i < 81; ++i) text += object_text("k" + std::to_string(i), kSecret, "n") + ",";
    text += object_text("k3", kSecret, "replaced") + "]";
    auto pairs = Pairs::from_text(text);
    ASSERT_EQ(pairs.entries().size(), 80u);
    EXPECT_EQ(pairs.entries().back().key, "k79");
    EXPECT_EQ(pairs.entries()[3].name, "replaced");

    // The same rule through upsert: a new key is refused when 80 are held, while k0 is replaced
    // and stays in front.
    EXPECT_FALSE(pairs.upsert(pair_with("new")));
    EXPECT_FALSE(pairs.has_key("new"));
    EXPECT_TRUE(pairs.upsert(pair_with("k0", kSecret, "again")));
    EXPECT_EQ(pairs.entries().front().name, "again");
    EXPECT_EQ(pairs.entries().size(), 80u);
    EXPECT_EQ(pairs.returning().front().name, "again");
    EXPECT_EQ(pairs.returning().front().id, "p-k0");
}

TEST(Pairs, CameByWithinTwoMinutesAndSixteenIndexes) {
    const auto secret = *engine::pairs::secret_of(kSecret);
    // Computes the number a viewer with this secret would dial for a given minute and index. The
    // 64-bit minute lets the cases write m + 3 or kTop - 3 without casts.
    auto alias = [&](uint64_t minute, int index) {
        return dial::alias(secret, dial::kKindPair, static_cast<uint32_t>(minute),
                           static_cast<uint8_t>(index));
    };
    Pairs pairs;
    ASSERT_TRUE(pairs.upsert(pair_with("k")));
    // upsert accepts "xyz" as a secret. came_by has to answer false for this pair.
    ASSERT_TRUE(pairs.upsert(pair_with("broken", "xyz")));
    // The largest 32-bit minute, where adding 2 would wrap round to the start.
    constexpr uint64_t kTop = 4294967295u;
    const uint64_t m = 28'000'000;
    struct Case {
        const char* name;
        std::string key;
        uint64_t dialed;
        uint32_t minute;
        bool back;
    };
    // A pair matches minutes from two before to two after, with indexes 0 to 15, which makes 5 x
    // 16 = 80 numbers in mid-range. At the ends the range is cut instead of wrapping: minute 0
    // takes 0 to 2, minute 1 takes 0 to 3, and the top takes 4294967293 to 4294967295. The number
    // 0 is refused whatever the key.
    const Case cases[] = {
        {"alias 0 never", "k", 0, 1000, false},
        {"m+2 index 15", "k", alias(m + 2, 15), m, true},
        {"m-2 index 0", "k", alias(m - 2, 0), m, true},
        {"index 16", "k", alias(m, 16), m, false},
        {"m+3", "k", alias(m + 3, 0), m, false},
        {"m-3", "k", alias(m - 3, 0), m, false},
        {"minute 0 reaches 2", "k", alias(2, 7), 0, true},
        {"minute 0 not 3", "k", alias(3, 7), 0, false},
        {"minute 1 reaches 0", "k", alias(0, 1), 1, true},
        {"minute 1 reaches 3", "k", alias(3, 1), 1, true},
        {"minute 1 not 4", "k", alias(4, 1), 1, false},
        {"top reaches top-2", "k", alias(kTop - 2, 4), static_cast<uint32_t>(kTop), true},
        {"top not top-3", "k", alias(kTop - 3, 4), static_cast<uint32_t>(kTop), false},
        {"another viewer's key", "other", alias(m, 0), m, false},
        {"a pair whose secret does not decode", "broken", alias(m, 0), m, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pairs.came_by(c.key, c.dialed, c.minute), c.back);
    }
    EXPECT_FALSE(Pairs().came_by("k", alias(m, 0), static_cast<uint32_t>(m)));
}

TEST(Pairs, SecretOfTakesExactlySixtyFourHexDigits) {
    EXPECT_TRUE(engine::pairs::secret_of(kSecret));
    EXPECT_TRUE(engine::pairs::secret_of(std::string(64, 'F')));
    // The last two have the right length of 64 but a space or a "z" among the digits, so counting
    // characters is not enough.
    for (const std::string& bad : {std::string(), kSecret.substr(2), kSecret + "00",
                                   " " + kSecret.substr(1), std::string(63, 'a') + "z"}) {
        EXPECT_FALSE(engine::pairs::secret_of(bad)) << bad;
    }
    // Two digits make one byte in reading order: "00" is byte 0 and "11" is byte 1.
    EXPECT_EQ((*engine::pairs::secret_of(kSecret))[1], 0x11);
}

}  // namespace
