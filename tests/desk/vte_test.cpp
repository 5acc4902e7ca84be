// The encoder's rate rules, output assembly and buffer growth, and its wiring over the headless
// backend.
#include "desk/vte.h"
#include "desk/grow_buffer.h"
#include "platform/headless_video.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Unit = std::vector<uint8_t>;

TEST(VteRate, TableOfRequestedRates) {
    struct Case {
        int kbps;
        int64_t average_bps;
        int64_t limit_bytes;
        int64_t key_bytes;  // 0.2 s of the average
    };
    const Case cases[] = {
        {-5, 100'000, 18'750, 2'500},
        {0, 100'000, 18'750, 2'500},
        {50, 100'000, 18'750, 2'500},
        {100, 100'000, 18'750, 2'500},
        {101, 101'000, 18'937, 2'525},
        {3000, 3'000'000, 562'500, 75'000},
        {4000, 4'000'000, 750'000, 100'000},
        {2'000'000'000, 2'000'000'000'000, 375'000'000'000, 50'000'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kbps);
        const auto r = desk::vte_rate_limits(c.kbps);
        EXPECT_EQ(r.average_bps, c.average_bps);
        EXPECT_EQ(r.limit_bytes, c.limit_bytes);
        EXPECT_EQ(r.limit_seconds, 1);
        EXPECT_EQ(r.key_bytes, c.key_bytes);
    }
}

Unit prefixed(std::initializer_list<Unit> units) {
    Unit out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, uint8_t(u.size() >> 8), uint8_t(u.size())});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST(VteAssemble, TableOfEncoderOutputs) {
    const Unit sps = {0x67, 0x42, 0xc0, 0x1f}, pps = {0x68, 0xce, 0x38, 0x80};
    const Unit idr = {0x65, 0x88, 0x80}, slice = {0x41, 0x9a}, sei = {0x06, 0x05};
    const platform::Bytes sets[] = {sps, pps};
    const Unit key_data = prefixed({sei, idr});
    const Unit delta_data = prefixed({slice});
    Unit truncated = prefixed({slice, idr});
    truncated.pop_back();  // the second unit's length now runs past the data
    struct Case {
        const char* name;
        bool ok, dropped, not_sync, sets_known;
        const Unit* data;
        Unit want;  // empty: nothing is sent
    };
    const Unit start = {0, 0, 0, 1};
    auto cat = [&](std::initializer_list<Unit> units) {
        Unit out;
        for (const auto& u : units) {
            out.insert(out.end(), start.begin(), start.end());
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    };
    const Case cases[] = {
        {"key frame: sets first", true, false, false, true, &key_data, cat({sps, pps, sei, idr})},
        {"other frame: slices only", true, false, true, true, &delta_data, cat({slice})},
        {"walk stops at a length past the data", true, false, true, true, &truncated, cat({slice})},
        {"key frame without readable sets", true, false, false, false, &key_data, {}},
        {"encoder error", false, false, true, true, &delta_data, {}},
        {"dropped frame", true, true, true, true, &delta_data, {}},
    };
    desk::GrowBuffer out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::EncodedSample s;
        s.ok = c.ok;
        s.dropped = c.dropped;
        s.not_sync = c.not_sync;
        s.parameter_sets_known = c.sets_known;
        s.parameter_sets = sets;
        s.data = *c.data;
        const bool sent = desk::vte_assemble(s, out);
        EXPECT_EQ(sent, !c.want.empty());
        if (sent) {
            EXPECT_EQ(Unit(out.data(), out.data() + out.size()), c.want);
        }
    }
}

TEST(GrowBuffer, FirstGrowthTo64KiBThenDoubling) {
    struct Case {
        size_t have, need, want;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 1, 65'536},
        {0, 65'536, 65'536},
        {0, 65'537, 131'072},
        {65'536, 200'000, 262'144},
        {131'072, 100, 131'072},
        {65'536, SIZE_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.have << " -> " << c.need);
        EXPECT_EQ(desk::GrowBuffer::next_capacity(c.have, c.need), c.want);
    }
    desk::GrowBuffer b;
    const uint8_t byte = 7;
    ASSERT_TRUE(b.append(&byte, 1));
    EXPECT_EQ(b.capacity(), 65'536u);
    b.clear();
    EXPECT_EQ(b.capacity(), 65'536u) << "kept for the next frame";
}

struct Out {
    std::vector<Unit> units;
    std::vector<int> keys;
    std::vector<uint32_t> frames;
    std::vector<uint64_t> times;
};

void collect(void* user, const uint8_t* data, size_t length, int key, uint32_t frame,
             uint64_t pts_us) {
    auto* o = static_cast<Out*>(user);
    o->units.emplace_back(data, data + length);
    o->keys.push_back(key);
    o->frames.push_back(frame);
    o->times.push_back(pts_us);
}

TEST(Vte, HeadlessEncoderKeyFramesRatesAndRefusals) {
    platform::HeadlessVideoBackend backend;
    Out out;
    desk::vte* v = desk::vte_new(backend, 64, 32, 60, 3000, collect, &out);
    ASSERT_NE(v, nullptr);
    std::vector<uint8_t> pixels(64 * 32 * 4, 9);
    platform::PixelBuffer in{.format = platform::PixelFormat::kBgra, .width = 64, .height = 32};
    in.planes[0] = pixels.data();
    in.strides[0] = 64 * 4;
    ASSERT_EQ(desk::vte_encode(v, in, 1, 100, 0), 0);
    ASSERT_EQ(desk::vte_encode(v, in, 2, 200, 0), 0);
    desk::vte_set_kbps(v, 50);
    ASSERT_EQ(desk::vte_encode(v, in, 3, 300, 1), 0);
    platform::PixelBuffer wrong = in;
    wrong.width = 32;
    EXPECT_EQ(desk::vte_encode(v, wrong, 4, 400, 0), -1);
    desk::vte_free(v);

    EXPECT_EQ(out.keys, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(out.frames, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(out.times, (std::vector<uint64_t>{100, 200, 300}));
    const Unit sps_start = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(Unit(out.units[0].begin(), out.units[0].begin() + 5), sps_start);
    EXPECT_EQ(Unit(out.units[1].begin(), out.units[1].begin() + 5), (Unit{0, 0, 0, 1, 0x41}));
    EXPECT_EQ(Unit(out.units[2].begin(), out.units[2].begin() + 5), sps_start);
    ASSERT_EQ(backend.rates.size(), 2u);
    EXPECT_EQ(backend.rates[0], desk::vte_rate_limits(3000));
    EXPECT_EQ(backend.rates[1], desk::vte_rate_limits(100));

    backend.refuse_encoders = true;
    EXPECT_EQ(desk::vte_new(backend, 64, 32, 60, 3000, collect, &out), nullptr);
    desk::vte_free(nullptr);
}

}  // namespace
