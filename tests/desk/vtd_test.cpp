// The decoder's handling of parameter sets, delimiters, colours and failures, over the headless
// backend.
#include "desk/vtd.h"
#include "platform/headless_video.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using Unit = std::vector<uint8_t>;

const Unit kIdr = {0x65, 0x88, 0x84, 0x21};
const Unit kSlice = {0x41, 0x9a, 0x02};
const Unit kDelimiter = {0x09, 0xf0};
const Unit kSei = {0x06, 0x05, 0x01, 0x80};
const Unit kBroken = {0x00, 0x11};  // NAL type 0: the headless decoder fails on it

// Annex B with 4-byte start codes, except every third unit, which gets the 3-byte form.
Unit annexb(std::initializer_list<Unit> units) {
    Unit out;
    int i = 0;
    for (const auto& u : units) {
        if (++i % 3 != 0) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

Unit prefixed(const Unit& u) {
    Unit out = {0, 0, uint8_t(u.size() >> 8), uint8_t(u.size())};
    out.insert(out.end(), u.begin(), u.end());
    return out;
}

// A parameter set longer than 256 bytes: a valid set followed by bytes a decoder does not read.
Unit long_set(Unit set, size_t size, uint8_t fill) {
    set.resize(size, fill);
    return set;
}

class VtdTest : public ::testing::Test {
  protected:
    void SetUp() override { d_ = desk::vtd_new(backend_, on_picture, this); }
    void TearDown() override { desk::vtd_free(d_); }

    int decode(const Unit& data, uint32_t ref = 1) {
        return desk::vtd_decode(d_, data.data(), data.size(), ref);
    }

    static void on_picture(void* user, const std::shared_ptr<const platform::Picture>& p,
                           uint32_t ref) {
        auto* self = static_cast<VtdTest*>(user);
        self->pictures_.push_back(p);
        self->refs_.push_back(ref);
    }

    const Unit sps_ = platform::headless_sps(640, 480);
    const Unit pps_ = platform::headless_pps();
    platform::HeadlessVideoBackend backend_;
    desk::vtd* d_ = nullptr;
    std::vector<std::shared_ptr<const platform::Picture>> pictures_;
    std::vector<uint32_t> refs_;
};

TEST_F(VtdTest, ParameterSetsAloneMakeASessionWithoutAPicture) {
    EXPECT_EQ(decode(annexb({kDelimiter, sps_, pps_})), 0);
    ASSERT_EQ(backend_.sessions.size(), 1u);
    EXPECT_EQ(backend_.sessions[0].sps, sps_);
    EXPECT_EQ(backend_.sessions[0].pps, pps_);
    EXPECT_EQ(backend_.sessions[0].width, 640);
    EXPECT_EQ(backend_.sessions[0].height, 480);
    EXPECT_TRUE(backend_.units.empty());
    EXPECT_TRUE(pictures_.empty());
    // The next frame needs no sets of its own.
    EXPECT_EQ(decode(annexb({kSlice}), 7), 0);
    EXPECT_EQ(refs_, std::vector<uint32_t>{7});
    EXPECT_EQ(backend_.sessions.size(), 1u);
}

TEST_F(VtdTest, WithoutBothSetsNothingDecodes) {
    EXPECT_EQ(decode(annexb({kIdr})), -1);
    EXPECT_EQ(decode(annexb({sps_, kIdr})), -1);
    EXPECT_TRUE(backend_.sessions.empty());
    // The sets may come in separate access units.
    EXPECT_EQ(decode(annexb({pps_, kIdr})), 0);
    EXPECT_EQ(backend_.sessions.size(), 1u);
}

TEST_F(VtdTest, SessionLastsWhileTheSetsRepeatUnchanged) {
    EXPECT_EQ(decode(annexb({sps_, pps_, kIdr}), 1), 0);
    EXPECT_EQ(decode(annexb({kSlice}), 2), 0);
    EXPECT_EQ(decode(annexb({kDelimiter, sps_, pps_, kIdr}), 3), 0);
    EXPECT_EQ(backend_.sessions.size(), 1u);
    EXPECT_EQ(refs_, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(VtdTest, ChangedSetsGetANewSessionBeforeTheFrame) {
    ASSERT_EQ(decode(annexb({sps_, pps_, kIdr})), 0);
    ASSERT_EQ(decode(annexb({platform::headless_sps(1280, 720), pps_, kIdr})), 0);
    ASSERT_EQ(backend_.sessions.size(), 2u);
    EXPECT_EQ(backend_.sessions[1].width, 1280);
    ASSERT_EQ(pictures_.size(), 2u);
    EXPECT_EQ(pictures_[1]->width, 1280);
    EXPECT_EQ(pictures_[1]->height, 720);
}

// Long parameter sets are kept like short ones: the stream gets a session, and a change far inside
// them still rebuilds it.
TEST_F(VtdTest, LongParameterSetsAreStoredAndCompared) {
    const Unit sps = long_set(sps_, 300, 0x5a);
    const Unit pps = long_set(pps_, 400, 0x33);
    Unit sps_changed = sps;
    sps_changed[290] ^= 1;
    Unit pps_changed = pps;
    pps_changed[390] ^= 1;
    struct Step {
        const char* name;
        Unit data;
        size_t sessions;
    };
    const Step steps[] = {
        {"first long sets", annexb({sps, pps, kIdr}), 1},
        {"same long sets", annexb({sps, pps, kIdr}), 1},
        {"sps changed at byte 290", annexb({sps_changed, pps, kIdr}), 2},
        {"pps changed at byte 390", annexb({sps_changed, pps_changed, kIdr}), 3},
        {"back to short sets", annexb({sps_, pps_, kIdr}), 4},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(decode(s.data), 0);
        EXPECT_EQ(backend_.sessions.size(), s.sessions);
    }
    EXPECT_EQ(backend_.sessions[1].sps, sps_changed);
    EXPECT_EQ(backend_.sessions[2].pps, pps_changed);
    // None of the sets went into the access units.
    for (const auto& u : backend_.units) EXPECT_EQ(u, prefixed(kIdr));
}

TEST_F(VtdTest, AccessUnitGoesOutLengthPrefixedWithoutDelimiters) {
    ASSERT_EQ(decode(annexb({kDelimiter, sps_, pps_, kSei, kIdr})), 0);
    Unit want = prefixed(kSei);
    const Unit idr = prefixed(kIdr);
    want.insert(want.end(), idr.begin(), idr.end());
    ASSERT_EQ(backend_.units.size(), 1u);
    EXPECT_EQ(backend_.units[0], want);
}

TEST_F(VtdTest, FailuresReturnMinusOne) {
    ASSERT_EQ(decode(annexb({sps_, pps_, kIdr})), 0);
    EXPECT_EQ(decode(annexb({kBroken})), -1) << "decoding error";
    EXPECT_EQ(decode(annexb({kSei})), -1) << "no picture";
    EXPECT_EQ(decode(annexb({Unit{0x67, 0x42}, pps_, kIdr})), -1)
        << "a set that describes no picture";
    backend_.refuse_sessions = true;
    EXPECT_EQ(decode(annexb({sps_, pps_, kIdr})), -1) << "no session";
    backend_.refuse_sessions = false;
    // The sets are still known, so the next frame builds the session it needs.
    EXPECT_EQ(decode(annexb({kSlice})), 0);
}

struct ColourCase {
    const char* name;
    int stream_matrix;  // 0: no colour description
    bool stream_full;
    bool bt601_asked;
    int want_matrix;
    bool want_full;
};

TEST_F(VtdTest, ColoursFollowTheStreamUnlessTheHostSaysBt601) {
    const ColourCase cases[] = {
        {"stream says nothing", 0, false, false, 6, false},
        {"stream names BT.709 video range", 1, false, false, 1, false},
        {"stream names BT.709 full range", 1, true, false, 1, true},
        {"stream leaves the matrix unspecified, full range", 2, true, false, 6, true},
        {"host said BT.601 over a BT.709 stream", 1, true, true, 6, false},
        {"host said BT.601, stream says nothing", 0, false, true, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HeadlessVideoBackend backend;
        desk::vtd* d = desk::vtd_new(backend, nullptr, nullptr);
        if (c.bt601_asked) desk::vtd_bt601(d);
        const Unit data =
            annexb({platform::headless_sps(64, 64, c.stream_matrix, c.stream_full), pps_, kIdr});
        EXPECT_EQ(desk::vtd_decode(d, data.data(), data.size(), 1), 0);
        ASSERT_EQ(backend.sessions.size(), 1u);
        EXPECT_EQ(backend.sessions[0].matrix, c.want_matrix);
        EXPECT_EQ(backend.sessions[0].full_range, c.want_full);
        desk::vtd_free(d);
    }
}

TEST_F(VtdTest, Bt601RebuildsTheSessionOnceWithUnchangedSets) {
    const Unit sps709 = platform::headless_sps(640, 480, 1, true);
    ASSERT_EQ(decode(annexb({sps709, pps_, kIdr})), 0);
    desk::vtd_bt601(d_);
    ASSERT_EQ(decode(annexb({kSlice})), 0);
    ASSERT_EQ(decode(annexb({sps709, pps_, kIdr})), 0);
    ASSERT_EQ(backend_.sessions.size(), 2u);
    EXPECT_EQ(backend_.sessions[1].matrix, platform::kMatrixBt601);
    EXPECT_FALSE(backend_.sessions[1].full_range);
    EXPECT_EQ(pictures_.back()->matrix, platform::kMatrixBt601);
}

}  // namespace
