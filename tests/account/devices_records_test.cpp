// The device list's records: the identifier test, the strict list reader and the interface form.
#include <gtest/gtest.h>

#include "account/b64_field.h"
#include "account/device_keys.h"
#include "account/devices.h"

namespace {

using account::devices::read_device_list;
using nlohmann::json;

// Checks account device records at three points: the identifier test, the strict reader for a list
// in JSON, and the interface form made from the records read. The sample builder gives complete
// entries whose wrap keys differ by fill byte, and the reader test damages copies of a good list
// one member at a time. The reader takes a list whole or refuses it whole, and the interface form
// carries a code derived from the wrap key in place of the key.
json entry(const std::string& id, const std::string& status, uint8_t fill) {
    return {{"id", id},
            {"name", "Kitchen"},
            {"platform", "linux"},
            {"status", status},
            {"created_at", "2026-01-02T03:04:05Z"},
            {"last_seen_at", "2026-01-03T03:04:05Z"},
            {"current", false},
            {"wrap_key", account::api::b64(std::vector<uint8_t>(32, fill))}};
}

// The misplaced hyphen and the accented case are both 36 bytes long (7+1+5+1+4+1+4+1+12 and 34+2),
// so a length check alone would let them through.
TEST(Devices, UuidLike) {
    const struct {
        std::string id;
        bool like;
    } cases[] = {
        {"00000000-0000-0000-0000-000000000000", true},
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
        {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
        {"3f2504e-04f89-11d3-9a0c-0305e82c3301", false},   // "-" at offset 7
        {"3f2504e0-4f89-11d3-9a0c-0305e82c330", false},    // 35
        {"3f2504e0-4f89-11d3-9a0c-0305e82c33011", false},  // 37
        {"3f2504e0-4f89-11d3-9a0c-0305e82c330g", false},
        {"3f2504e0-4f89-11d3-9a0c-0305e82c33\xc3\xa9", false},
        {"3f2504e0+4f89-11d3-9a0c-0305e82c3301", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(account::devices::uuid_like(c.id), c.like) << c.id;
}

TEST(Devices, ListReaderRefusesAnyIncompleteEntry) {
    // nlohmann makes a braced list an object only when every element is a pair that starts with a
    // string. These elements are objects, so the inner braces give an array.
    const json good = {{"devices", {entry("a", "active", 1), entry("b", "pending", 2)}}};
    auto read = read_device_list(good);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].status, "pending");
    EXPECT_EQ(account::devices::to_json(*read), good);
    EXPECT_TRUE(read_device_list(json{{"devices", json::array()}})->empty());

    // The member is erased from the second entry while the first stays complete: one bad entry
    // must refuse the list, not just be left out of it.
    for (const char* member : {"id", "name", "platform", "status", "created_at", "last_seen_at",
                               "current", "wrap_key"}) {
        json broken = good;
        broken["devices"][1].erase(member);
        EXPECT_FALSE(read_device_list(broken)) << member;
    }
    json wrong = good;
    wrong["devices"][0]["current"] = "false";
    EXPECT_FALSE(read_device_list(wrong));
    wrong = good;
    wrong["devices"][0]["wrap_key"] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE";  // unpadded
    EXPECT_FALSE(read_device_list(wrong));
    EXPECT_FALSE(read_device_list(json::array()));
    EXPECT_FALSE(read_device_list(json{{"devices", json::object()}}));
    // Other members are ignored, and a short wrap key is read as sent.
    json extra = good;
    extra["devices"][0]["color"] = "blue";
    extra["devices"][0]["wrap_key"] = account::api::b64(std::vector<uint8_t>(5, 1));
    ASSERT_TRUE(read_device_list(extra));
    EXPECT_EQ((*read_device_list(extra))[0].wrap_key.size(), 5u);
}

TEST(Devices, InfoCarriesTheCodeOfEveryDevice) {
    const auto list = *read_device_list(json{
        {"devices", {entry("a", "active", 1), entry("b", "pending", 2), entry("c", "gone", 3)}}});
    const auto infos = account::devices::infos(list);
    ASSERT_EQ(infos.size(), 3u);
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i].id, list[i].id);
        EXPECT_EQ(infos[i].code, account::device::device_code(list[i].wrap_key));
        const json shown = infos[i];
        EXPECT_FALSE(shown.contains("wrap_key"));
        EXPECT_EQ(shown["status"], list[i].status);
        // An entry also has eight members: seven remain without wrap_key, and the code takes the
        // eighth place.
        EXPECT_EQ(shown.size(), 8u);
    }
    EXPECT_NE(infos[0].code, infos[1].code);
}

}  // namespace
