// Input frames on the wire: every event kind and both trailers against golden bytes, frames that
// end early, and the conversions between the application's records and the carried events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "input_wire.h"

namespace {

using zn::InputFrame;

std::vector<uint8_t> unhex(const std::string& s) { return base::from_hex(s).value(); }

// first_seq 0x01020304, six events (one of each kind), a pointer and a controller trailer.
constexpr const char* kEveryKind =
    "04030201" "06"
    "01" "0201" "1000" "2000"            // button 2 down at (16, 32)
    "02" "feff" "0300" "ffff" "ffff"     // scroll (-2, 3) without position
    "03" "0400" "01"                     // key 4 down
    "04" "00f60100"                      // character U+1F600
    "05" "0080" "ff7f"                   // relative move (-32768, 32767)
    "06" "0180" "c8" "00" "0700"         // buttons 0x8001, triggers 200 and 0, pad sequence 7
    "01" "3412" "7856"                   // pointer (0x1234, 0x5678)
    "01" "0900" "ffff" "0200" "0000" "0080" "05" "fa";  // pad trailer

TEST(InputWire, EveryKindAndBothTrailersMatchTheGoldenBytes) {
    const auto bytes = unhex(kEveryKind);
    InputFrame f;
    ASSERT_TRUE(zn::parse_input_frame(bytes.data(), bytes.size(), &f));
    EXPECT_EQ(f.first_seq, 0x01020304u);
    ASSERT_EQ(f.n_read, 6);

    const InputEvent button = zn::input_event_of(f.events[0]);
    EXPECT_EQ(button.type, 1u);
    EXPECT_EQ(button.button, 2u);
    EXPECT_EQ(button.down, 1u);
    EXPECT_EQ(button.x, 16u);
    EXPECT_EQ(button.y, 32u);
    const InputEvent scroll = zn::input_event_of(f.events[1]);
    EXPECT_EQ(scroll.dx, -2);
    EXPECT_EQ(scroll.dy, 3);
    EXPECT_EQ(scroll.x, 0xffffu);
    EXPECT_EQ(zn::input_event_of(f.events[2]).key, 4u);
    EXPECT_EQ(zn::input_event_of(f.events[3]).code, 0x1F600u);
    const InputEvent move = zn::input_event_of(f.events[4]);
    EXPECT_EQ(move.dx, -32768);
    EXPECT_EQ(move.dy, 32767);
    const zn::PadEvent pad = zn::pad_event_of(f.events[5]);
    EXPECT_EQ(pad.buttons, 0x8001);
    EXPECT_EQ(pad.left_trigger, 200);
    EXPECT_EQ(pad.seq, 7);

    EXPECT_TRUE(f.has_pointer);
    EXPECT_EQ(f.x, 0x1234);
    EXPECT_EQ(f.y, 0x5678);
    ASSERT_TRUE(f.has_pad);
    EXPECT_EQ(f.pad.seq, 9);
    EXPECT_EQ(f.pad.left_x, -1);
    EXPECT_EQ(f.pad.left_y, 2);
    EXPECT_EQ(f.pad.right_y, -32768);
    EXPECT_EQ(f.pad.left_trigger, 5);
    EXPECT_EQ(f.pad.right_trigger, 250);

    uint8_t out[zn::kInputMaxBody];
    const size_t n = zn::write_input_frame(f, out, sizeof out);
    EXPECT_EQ(base::to_hex({out, n}), kEveryKind);
}

TEST(InputWire, FramesThatEndEarlyKeepWhatCameBefore) {
    struct Case {
        const char* name;
        const char* hex;
        bool carries;
        int events;
        bool pointer;
        bool pad;
    };
    const Case cases[] = {
        {"empty", "", false, 0, false, false},
        {"shorter than first_seq and count", "00000000", false, 0, false, false},
        {"no event, no trailer byte", "0000000000", true, 0, false, false},
        {"unknown kind ends the frame, trailers unread", "0000000002" "030400" "01" "07" "01" "34127856", true, 1, false, false},
        {"kind 0 is unknown", "0000000001" "00" "01" "34127856", true, 0, false, false},
        {"cut payload", "0000000001" "030400", true, 0, false, false},
        {"pointer cut short", "0000000000" "01" "3412", true, 0, false, false},
        {"pointer marker other than 0 or 1", "0000000000" "02" "01" "0900ffff0200000000800500", true, 0, false, false},
        {"pad trailer without pointer", "0000000000" "00" "01" "0900ffff0200000000800500", true, 0, false, true},
        {"pad marker 0", "0000000000" "00" "00" "0900ffff0200000000800500", true, 0, false, false},
        {"pad trailer cut short", "0000000000" "00" "01" "0900ffff02000000008005", true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = unhex(c.hex);
        InputFrame f;
        EXPECT_EQ(zn::parse_input_frame(bytes.data(), bytes.size(), &f), c.carries);
        EXPECT_EQ(f.n_read, c.events);
        EXPECT_EQ(f.has_pointer, c.pointer);
        EXPECT_EQ(f.has_pad, c.pad);
    }
}

TEST(InputWire, EventRecordsKeepLowBitsOfPositionsAndHoldAmountsAtTheEnds) {
    InputEvent ev{};
    zn::InputItem item;
    ev.type = 2;
    ev.x = 0x12345;
    ev.y = 0xffff;
    ev.dx = 40000;
    ev.dy = -40000;
    ASSERT_TRUE(zn::input_item_of(ev, &item));
    const InputEvent back = zn::input_event_of(item);
    EXPECT_EQ(back.x, 0x2345u);
    EXPECT_EQ(back.y, 0xffffu);
    EXPECT_EQ(back.dx, 32767);
    EXPECT_EQ(back.dy, -32768);

    for (uint32_t type : {0u, 6u, 7u, 0xffffffffu}) {
        ev.type = type;
        EXPECT_FALSE(zn::input_item_of(ev, &item)) << type;
    }
}

}  // namespace
