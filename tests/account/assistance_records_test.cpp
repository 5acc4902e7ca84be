// Remote help's record readers and shared checks, on virtual time.
#include <gtest/gtest.h>

#include "account/assistance.h"

namespace {

namespace as = account::assistance;
using nlohmann::json;

TEST(AssistanceChecks, FormsOfCodesNamesUuidsAndHex) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // A code is nine ASCII digits with a leading 0. The last row puts a non-ASCII character in
    // place of that 0.
    for (const Case& c : std::initializer_list<Case>{{"012345678", true},
                                                     {"112345678", false},
                                                     {"01234567", false},
                                                     {"0123456789", false},
                                                     {"01234a678", false},
                                                     {"\xef\xbc\x90" "12345678", false}}) {
        EXPECT_EQ(as::valid_code(c.text), c.ok) << c.text;
    }
    // The name limit counts bytes: 40 two-byte characters make 80 and pass, and one more letter
    // makes 81 and fails, although that is just 41 characters.
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "\xc3\xa9";
    EXPECT_TRUE(as::valid_name_platform(wide, "macos"));
    EXPECT_FALSE(as::valid_name_platform(wide + "x", "macos"));
    EXPECT_FALSE(as::valid_name_platform("", "linux"));
    EXPECT_FALSE(as::valid_name_platform("Desk", "MacOS"));
    EXPECT_FALSE(as::valid_name_platform("Desk", "macOS"));
    EXPECT_TRUE(as::valid_name_platform("Desk", "windows"));

    // The all-zero UUID is refused although its form is right. The others fail for an upper-case
    // digit, for braces and for a missing fourth hyphen.
    for (const Case& c : std::initializer_list<Case>{{"00000000-0000-0000-0000-000000000000", false},
                                                     {"00000000-0000-0000-0000-000000000001", true},
                                                     {"0000000A-0000-0000-0000-000000000001", false},
                                                     {"{00000000-0000-0000-0000-000000000001}", false},
                                                     {"00000000-0000-0000-00000000000000001", false}}) {
        EXPECT_EQ(as::uuid(c.text), c.ok) << c.text;
    }
    const std::string h64(64, 'a');
    EXPECT_TRUE(as::unhex32(h64).ok());
    EXPECT_FALSE(as::unhex32(h64.substr(1)).ok());
    EXPECT_FALSE(as::unhex32(h64 + "a").ok());
    // Upper-case digits are refused, so a key has one spelling and hex texts can be compared
    // directly.
    EXPECT_EQ(as::unhex32("A" + h64.substr(1)).error().code, "damaged");
    auto eight = as::unhex8("00112233445566ff");
    ASSERT_TRUE(eight.ok());
    // Bytes keep the order in which they are written: "11" is the second pair and "ff" the last.
    EXPECT_EQ(eight.value()[7], 0xff);
    EXPECT_EQ(eight.value()[1], 0x11);
}

TEST(AssistanceChecks, DeadlineAndReadyFollowTheInjectedClocks) {
    base::ManualClock clock;
    const int64_t now = static_cast<int64_t>(clock.wall_us() / 1'000'000);
    // The expiry is a wall-clock second, while the deadline is on the clock's now_us() scale. 1000
    // s ahead is cut to 600 s, 5 s ahead stays 5,000,000 µs, and an expiry equal to now has
    // already passed.
    EXPECT_EQ(as::deadline(clock, now + 1000).value(), clock.now_us() + 600'000'000);
    EXPECT_EQ(as::deadline(clock, now + 5).value(), clock.now_us() + 5'000'000);
    EXPECT_EQ(as::deadline(clock, now).error().code, "expired");

    const as::ReadyWire wire{"id", "claim", false, now + 10};
    // The claim id is compared with case, and on the next line an expiry one second off is refused
    // too.
    EXPECT_EQ(as::ReadyWire::validate(wire, "id", "CLAIM", now + 10, clock).error().code, "damaged");
    EXPECT_EQ(as::ReadyWire::validate(wire, "id", "claim", now + 11, clock).error().code, "damaged");
    // This is a success whose value is false, unlike the refusals around it.
    EXPECT_FALSE(as::ReadyWire::validate(wire, "id", "claim", now + 10, clock).value());
    // Ten seconds bring the clock exactly to the expiry, and the same record is now "expired".
    clock.advance_us(10'000'000);
    EXPECT_EQ(as::ReadyWire::validate(wire, "id", "claim", now + 10, clock).error().code, "expired");
}

// Gives a complete record, with members of extra added or put in place of the standard ones, so
// that a failing read points to the member a test changed.
std::string status_body(json extra = json::object()) {
    json j = {{"id", "a"},       {"state", "pending"}, {"authority_nonce", "n"}, {"host_key", "h"},
              {"name", "Desk"},  {"platform", "linux"}, {"expires_at", 100}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j.dump();
}

TEST(AssistanceRecords, StatusDefaultsAndStrictTypes) {
    auto plain = as::StatusWire::read(status_body());
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain.value().claim_id, "");
    EXPECT_EQ(plain.value().approved_at, 0);
    EXPECT_FALSE(plain.value().report_until.has_value());
    // Null is allowed here because report_until is optional; members with a plain default refuse
    // it.
    EXPECT_TRUE(as::StatusWire::read(status_body({{"report_until", nullptr}})).ok());

    // Absent takes the default, null does not; no fraction, exponent or text for an integer.
    for (const json& bad : {json{{"approved_at", nullptr}}, json{{"claim_id", nullptr}},
                            json{{"helper_account_age_days", -1}}, json{{"helper_account_age_days", 4294967296}},
                            json{{"expires_at", 1.0}}, json{{"expires_at", "100"}}}) {
        EXPECT_FALSE(as::StatusWire::read(status_body(bad)).ok()) << bad.dump();
    }
    const std::string text = status_body();
    const std::string body = text.substr(0, text.size() - 1);
    EXPECT_FALSE(as::StatusWire::read(body + R"(,"expires_at":1e3})").ok());
    EXPECT_FALSE(as::StatusWire::read(body + R"(,"expires_at":100.0})").ok());
    EXPECT_FALSE(as::StatusWire::read(body + R"(,"expires_at":9223372036854775808})").ok());
}

TEST(AssistanceRecords, UnknownMembersAreSkippedUnseenButOwnRepeatsFail) {
    const std::string text = status_body();
    // Without its closing brace the record can be extended as raw text. A json object holds a key
    // once, so a repeated key has to be written this way.
    const std::string head = text.substr(0, text.size() - 1);
    EXPECT_TRUE(as::StatusWire::read(head + R"(,"later":{"x":1,"x":2,"deep":[{"y":1,"y":1}]}})").ok());
    EXPECT_TRUE(as::StatusWire::read(head + R"(,"later":[1,"two",null]})").ok());
    // The repeat fails even though both values are the same.
    EXPECT_FALSE(as::StatusWire::read(head + R"(,"id":"a"})").ok());

    // PAIR marks the place inside the pair object where a test adds members. The unknown "x" at
    // the end repeats the known name "pair", so the good cases also show that names inside a
    // skipped member are not counted.
    const std::string located =
        R"({"id":"a","claim_id":"c","host_key":"h","pair":{"secret":"s","host_key":"h"PAIR},"expires_at":1,"x":{"pair":1,"pair":2}})";
    auto with = [&](const std::string& pair_tail) {
        std::string t = located;
        t.replace(t.find("PAIR"), 4, pair_tail);
        return as::LocatedWire::read(t);
    };
    EXPECT_TRUE(with("").ok());
    EXPECT_TRUE(with(R"(,"extra":{"k":1,"k":1})").ok());
    EXPECT_FALSE(with(R"(,"secret":"s")").ok());

    // The rule holds at each level: an unknown member of a key may repeat names, while a second
    // "kid" in one key or a second "keys" in the record is refused.
    EXPECT_TRUE(as::Keys::read(R"({"keys":[{"kid":"k","public_key":"AAAA","n":{"a":1,"a":1}}]})").ok());
    EXPECT_FALSE(as::Keys::read(R"({"keys":[{"kid":"k","kid":"k","public_key":"AAAA"}]})").ok());
    EXPECT_FALSE(as::Keys::read(R"({"keys":[],"keys":[]})").ok());
    // A null list reads as no list, which callers can tell from an empty one.
    auto none = as::Keys::read(R"({"keys":null})");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().keys.has_value());
}

TEST(AssistanceRecords, ShapesAndBase64) {
    // The error texts are compared whole, so a change of wording in the readers shows up here.
    EXPECT_EQ(as::Created::read(R"("text")").error(), "invalid type: expected struct Created");
    EXPECT_EQ(as::ReadyWire::read("null").error(), "invalid type: expected struct ReadyWire");
    // The array form of a record is not taken.
    EXPECT_FALSE(as::Created::read(R"(["id","012345678",5])").ok());
    EXPECT_EQ(as::Created::read(R"({"id":"a","code":"b"})").error(), "missing field `expires_at`");

    json admission = {{"id", "a"},          {"authority_nonce", "n"}, {"claim_id", "c"},  {"host_key", "h"},
                      {"viewer_key", "v"},  {"helper_account", "a"},  {"helper_session", "s"},
                      {"helper_jkt", "j"},  {"helper_email", "e"},    {"expires_at", 2},  {"approved_at", 1},
                      {"key_id", "k"},      {"signature", "AQI="}};
    auto read = as::AdmissionWire::read(admission.dump());
    ASSERT_TRUE(read.ok()) << read.error();
    // "AQI=" holds the bits 00000001 00000010 and two zero bits of filling, hence the bytes 1 and
    // 2.
    EXPECT_EQ(read.value().signature, (std::vector<uint8_t>{1, 2}));
    // The three fail for missing padding, for the URL alphabet and for filling bits that are not
    // zero: "AQN=" would give 1 and 3 with 01 left over.
    for (const char* sig : {"AQI", "-_8=", "AQN="}) {
        admission["signature"] = sig;
        EXPECT_FALSE(as::AdmissionWire::read(admission.dump()).ok()) << sig;
    }
    auto preview = as::PreviewWire::read(
        R"({"id":"a","preview":"p","authority_nonce":"n","host_key":"h","name":"n","platform":"linux","helper_account":"a","helper_session":"s","helper_jkt":"j","expires_at":3})");
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(preview.value().preview.text(), "p");
}

TEST(AssistanceRecords, PairArgument) {
    // Null means that no pair was given and is a success; a text or an object without host_key is
    // an error.
    EXPECT_FALSE(as::PairArg::read(nullptr).value().has_value());
    EXPECT_FALSE(as::PairArg::read("text").ok());
    EXPECT_FALSE(as::PairArg::read(json{{"secret", "s"}}).ok());
    auto pair = as::PairArg::read(json{{"secret", "s"}, {"host_key", "h"}});
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair.value()->secret.text(), "s");
}

}  // namespace
