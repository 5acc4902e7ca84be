// Versions, the offer's reading, the `Found` defaults and the install id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/updates/install_id.h"
#include "app/updates/offer.h"
#include "app/updates/semver.h"
#include "signer.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs tables of cases through parse_version, read_offer with found, and install_id, with an empty
// expectation marking input that must be refused or replaced. The three tests are independent: the
// first two work on texts in memory, the third on files in a temporary folder. The version rules
// checked first also shape the offers, whose version comes back in normal form.
TEST(Semver, ReadingAndOrder) {
    struct Read {
        const char* text;
        const char* normal;  // nullptr: refused
    } const reads[] = {
        {"1.0.59", "1.0.59"},          {"v1.2.3", "1.2.3"},       {"vv1.2.3", "1.2.3"},
        {"1.2.3-beta.1", "1.2.3-beta.1"}, {"1.2.3+build.5", "1.2.3+build.5"},
        {"1.2", nullptr},              {"1.2.3.4", nullptr},      {"01.2.3", nullptr},
        {"1.2.3-01", nullptr},         {"1.2.3-", nullptr},       {"1.2.3-a..b", nullptr},
        {" 1.2.3", nullptr},           {"+1.2.3", nullptr},       {"1.2.x", nullptr},
        {"", nullptr},                 {"99999999999999999999.0.0", nullptr},
    };
    // Leading v's are dropped, however many, while blanks, a plus sign and leading zeros are
    // refused, the last also in a numeric pre-release part such as "-01". The 20-digit number
    // exceeds the largest 64-bit value, 18446744073709551615, and must be refused, not wrapped.
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        const auto v = updates::parse_version(r.text);
        ASSERT_EQ(v.has_value(), r.normal != nullptr);
        if (v) {
            // The normal form keeps the pre-release and build parts.
            EXPECT_EQ(v->text(), r.normal);
        }
    }
    // Each is lower than the next.
    const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1",
                           "1.1.0", "2.0.0", "10.0.0"};
    // Twelve entries give eleven neighbouring pairs. Numeric parts compare as numbers: beta.2 is
    // below beta.11 and 2.0.0 below 10.0.0, where plain text order would say the opposite.
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_LT(*updates::parse_version(order[i]), *updates::parse_version(order[i + 1]));
    }
    // The build part is kept in the text but ignored when comparing.
    EXPECT_EQ(*updates::parse_version("v1.0.0+a"), *updates::parse_version("1.0.0+b"));
}

// Version, URL and signature are needed, directly or through this platform's entry. Optional
// fields of the wrong type do not spoil an offer but fall back to "", 0 or false: sizes of -5 and
// 1.5 both become 0.
TEST(Offer, FoundDefaultsAndPlatforms) {
    const std::string sig = "c2ln";
    struct Case {
        const char* name;
        json reply;
        std::optional<json> found;  // nothing: refused
    } const cases[] = {
        {"all given", {{"version", "v2.0.0"}, {"url", "https://x/a"}, {"signature", sig},
                       {"notes_url", "https://n"}, {"size_bytes", 7}, {"mandatory", true}},
         json{{"version", "2.0.0"}, {"notes_url", "https://n"}, {"size_bytes", 7}, {"mandatory", true}}},
        {"wrong types", {{"version", "2.0.0"}, {"url", "https://x/a"}, {"signature", sig},
                         {"notes_url", 5}, {"size_bytes", -5}, {"mandatory", "yes"}},
         json{{"version", "2.0.0"}, {"notes_url", ""}, {"size_bytes", 0}, {"mandatory", false}}},
        {"fractional size", {{"version", "2.0.0"}, {"url", "https://x/a"}, {"signature", sig}, {"size_bytes", 1.5}},
         json{{"version", "2.0.0"}, {"notes_url", ""}, {"size_bytes", 0}, {"mandatory", false}}},
        {"platforms form", {{"version", "2.0.0"},
                            {"platforms", {{"linux-x86_64", {{"url", "https://x/l"}, {"signature", sig}}},
                                           {"darwin-x86_64", {{"url", "https://x/d"}, {"signature", sig}}}}}},
         json{{"version", "2.0.0"}, {"notes_url", ""}, {"size_bytes", 0}, {"mandatory", false}}},
        {"other platforms only", {{"version", "2.0.0"},
                                  {"platforms", {{"darwin-x86_64", {{"url", "https://x/d"}, {"signature", sig}}}}}},
         std::nullopt},
        {"no version", {{"url", "https://x/a"}, {"signature", sig}}, std::nullopt},
        {"bad version", {{"version", "two"}, {"url", "https://x/a"}, {"signature", sig}}, std::nullopt},
        {"array", json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto offer = updates::read_offer(c.reply.dump());
        // An assertion, because the lines below use the expected value and the offer together. The
        // error text is read only when there is one.
        ASSERT_EQ(offer.ok(), c.found.has_value()) << (offer ? "" : offer.error());
        if (offer) {
            EXPECT_EQ(updates::found(offer.value()), *c.found);
        }
    }
    // Index 3 is the "platforms form" row, so a row added before it shifts this. Of its two
    // entries the linux-x86_64 one must be taken.
    EXPECT_EQ(updates::read_offer(cases[3].reply.dump()).value().url, "https://x/l");
    // A whole object followed by more text is refused, not read up to the brace.
    EXPECT_FALSE(updates::read_offer("{\"version\":\"2.0.0\"} x").ok());
}

TEST(InstallId, KeptWhenWellFormedElseRenewed) {
    test_support::TempDir dir{"halvane-install-id"};
    // Two levels that do not exist in the "missing" case, so install_id has to make both.
    const std::string folder = dir.path() + "/data/deeper";
    const std::string file = folder + "/install-id";
    struct Case {
        const char* name;
        // Without content no file is written; without `kept` a new id is expected.
        std::optional<std::string> content;
        std::optional<std::string> kept;
    } const cases[] = {
        {"upper case with blanks", "  0123456789ABCDEF0123456789ABCDEF\n", "0123456789ABCDEF0123456789ABCDEF"},
        {"31 characters", std::string(31, 'a'), std::nullopt},
        {"33 characters", std::string(33, 'a'), std::nullopt},
        {"a g", "0123456789abcdef0123456789abcdeg", std::nullopt},
        {"missing (folders made)", std::nullopt, std::nullopt},
    };
    // Of the replaced ids, two fail by length, 31 and 33 instead of 32, and one has the right
    // length but ends in a letter that is no hex digit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() + "/data");
        if (c.content) {
            fs::create_directories(folder);
            std::ofstream(file) << *c.content;
        }
        const auto id = updates::install_id(folder);
        ASSERT_TRUE(id.ok()) << id.error();
        if (c.kept) {
            // Surrounding blanks are trimmed, but upper case is kept as found.
            EXPECT_EQ(id.value(), *c.kept);
            continue;
        }
        EXPECT_EQ(id.value().size(), 32u);
        EXPECT_EQ(id.value().find_first_not_of("0123456789abcdef"), std::string::npos);
        // The file holds exactly the id, with no line end.
        EXPECT_EQ(updates_test::slurp(file), id.value());
        // A second call must read the stored id back, not make another.
        EXPECT_EQ(updates::install_id(folder).value(), id.value());
    }
    // A file where the folder should be.
    fs::remove_all(dir.path() + "/data");
    // A plain file called "data" keeps the folder below it from being made; that must come back as
    // an error result, not as an exception.
    std::ofstream(dir.path() + "/data") << "x";
    EXPECT_FALSE(updates::install_id(folder).ok());
}

}  // namespace
