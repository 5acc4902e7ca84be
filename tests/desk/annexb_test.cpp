// Splitting Annex B data into NAL units, and walking length-prefixed units.
#include "desk/annexb.h"
#include "base/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the units as hex text. The position must end at the end of the data even when no start
// code was found, so a caller can tell that everything was consumed.
std::vector<std::string> split(const std::string& hex) {
    const auto data = base::from_hex(hex).value();
    std::vector<std::string> units;
    size_t pos = 0;
    desk::Bytes unit;
    while (desk::next_annexb_unit(data, &pos, &unit)) units.push_back(base::to_hex(unit));
    EXPECT_EQ(pos, data.size());
    return units;
}

TEST(AnnexB, SplitsAtEitherStartCode) {
    struct Case {
        const char* name;
        const char* hex;
        std::vector<std::string> want;
    };
    // In the trailing zeros case six zero bytes stand between 88 and 01: the last two belong to
    // the next start code and the other four are dropped. In the escaped case the 03 breaks up
    // what would be a start code, and it stays in the unit.
    const Case cases[] = {
        {"empty", "", {}},
        {"no start code", "6742c01f", {}},
        {"4-byte codes", "000000016742000000016801", {"6742", "6801"}},
        {"3-byte codes", "00000167420000016801", {"6742", "6801"}},
        {"mixed, garbage before the first", "ffee0000000165880000014101", {"6588", "4101"}},
        {"trailing zeros dropped", "00000165880000000000000141", {"6588", "41"}},
        {"empty units skipped", "000001000001000000016588", {"6588"}},
        {"escaped zeros stay inside", "000001650000030001", {"650000030001"}},
        {"start code at the very end", "0000016588000001", {"6588"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.hex), c.want);
    }
}

TEST(AnnexB, LengthPrefixedWalkStopsAtATruncatedUnit) {
    struct Case {
        const char* name;
        const char* hex;
        std::vector<std::string> want;
        bool truncated;
    };
    // Each unit follows a 4-byte big-endian length. The stray byte and the short field leave 1 and
    // 2 bytes, too few for a length, and the third case announces 9 bytes where 3 are left.
    const Case cases[] = {
        {"stray byte after the last unit", "000000026588000000014100", {"6588", "41"}, true},
        {"exact", "0000000265880000000141", {"6588", "41"}, false},
        {"length past the end", "00000002658800000009414141", {"6588"}, true},
        {"short length field", "0000000265880000", {"6588"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = base::from_hex(c.hex);
        ASSERT_TRUE(data.has_value());
        std::vector<std::string> units;
        size_t pos = 0;
        desk::Bytes unit;
        bool truncated = false;
        // Units before the cut are still handed out. The loop ends the same way in both cases, so
        // only truncated tells a cut from a proper end.
        while (desk::next_prefixed_unit(*data, &pos, &unit, &truncated))
            units.push_back(base::to_hex(unit));
        EXPECT_EQ(units, c.want);
        EXPECT_EQ(truncated, c.truncated);
    }
}

}  // namespace
