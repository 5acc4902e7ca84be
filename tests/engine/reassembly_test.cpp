// Video reassembly without an endpoint: fragment checks, parity rebuilds, the inferred packet
// number of a rebuilt fragment, and the bound on the memory a peer can pin.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media.h"
#include "reassembly.h"

namespace {

using namespace zn;

std::vector<uint8_t> body(FragHeader h, size_t payload) {
    std::vector<uint8_t> b(kFragHeaderLen + payload, 0x5a);
    write_frag_header(b.data(), h);
    return b;
}

TEST(Fragments, WhatAViewerIgnores) {
    struct Case { const char* name; FragHeader h; size_t payload; size_t cut; bool ok; };
    const Case cases[] = {
        {"data fragment", {7, 0, 1, 1, 0, 9}, 1139, 0, true},
        {"empty frame", {7, 0, 1, 1, 0, 9}, 0, 0, true},
        {"short header", {7, 0, 1, 1, 0, 9}, 0, 1, false},
        {"count 0", {7, 0, 0, 0, 0, 0}, 10, 0, false},
        {"count 4001", {7, 0, 4001, 0, 0, 0}, 10, 0, false},
        {"count 4000", {7, 3999, 4000, 0, 0, 0}, 10, 0, true},
        {"index past count", {7, 1, 1, 0, 0, 0}, 10, 0, false},
        {"payload 1140", {7, 0, 1, 0, 0, 0}, 1140, 0, false},
        {"parity of 1141", {7, 0x0100, 1, kFragParity, 0, 0}, 1141, 0, true},
        {"parity of 1140", {7, 0x0100, 1, kFragParity, 0, 0}, 1140, 0, false},
        {"parity index beyond count is fine", {7, 0x0403, 2, kFragParity, 0, 0}, 1141, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = body(c.h, c.payload);
        FragHeader out{};
        EXPECT_EQ(parse_fragment(b.data(), b.size() - c.cut * (kFragHeaderLen), &out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.frame_id, c.h.frame_id);
            EXPECT_EQ(out.index, c.h.index);
            EXPECT_EQ(out.capture_us, c.h.capture_us);
        }
    }
}

TEST(Fragments, ParityGroupCount) {
    struct Case { double r; uint32_t n, want; };
    const Case cases[] = {{0, 25, 0}, {0.1, 25, 3}, {0.3, 1, 1}, {0.01, 5, 1},
                          {0.5, 4000, 255}, {0.5, 36, 18}, {1.0, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(parity_groups(c.r, c.n), c.want);
    }
}

// A frame cut into fragments with P parity groups, as the host sends it.
struct Frame {
    uint32_t id;
    std::vector<uint8_t> bytes;
    uint16_t count() const { return static_cast<uint16_t>(bytes.empty() ? 1 : (bytes.size() + 1138) / 1139); }
    size_t frag_len(size_t i) const { return std::min<size_t>(1139, bytes.size() - std::min(bytes.size(), i * 1139)); }
    std::vector<uint8_t> data(size_t i) const {
        std::vector<uint8_t> b(kFragHeaderLen + frag_len(i));
        write_frag_header(b.data(), FragHeader{id, static_cast<uint16_t>(i), count(), kFragKey, 0, 5});
        if (frag_len(i)) std::memcpy(b.data() + kFragHeaderLen, bytes.data() + i * 1139, frag_len(i));
        return b;
    }
    std::vector<uint8_t> parity(uint32_t g, uint32_t groups) const {
        std::vector<uint8_t> b(kParityBodyLen, 0);
        write_frag_header(b.data(), FragHeader{id, static_cast<uint16_t>(g + 256 * groups), count(),
                                               kFragKey | kFragParity, 0, 5});
        uint16_t x = 0;
        for (size_t i = g; i < count(); i += groups) {
            x ^= static_cast<uint16_t>(frag_len(i));
            for (size_t k = 0; k < frag_len(i); ++k) b[kFragHeaderLen + 2 + k] ^= bytes[i * 1139 + k];
        }
        b[kFragHeaderLen] = static_cast<uint8_t>(x);
        b[kFragHeaderLen + 1] = static_cast<uint8_t>(x >> 8);
        return b;
    }
};

Frame make_frame(uint32_t id, size_t len) {
    Frame f{id, std::vector<uint8_t>(len)};
    for (size_t i = 0; i < len; ++i) f.bytes[i] = static_cast<uint8_t>(i * 31 + id);
    return f;
}

StoreResult put(Reassembly& r, const std::vector<uint8_t>& b, uint64_t pn, uint64_t now = 1000) {
    FragHeader h;
    EXPECT_TRUE(parse_fragment(b.data(), b.size(), &h));
    return r.store(h, b.data() + kFragHeaderLen, b.size() - kFragHeaderLen, pn, now);
}

TEST(Reassembly, ParityRebuildsOneLostFragmentPerGroupAndInfersItsPacket) {
    struct Case { const char* name; std::vector<size_t> lost; uint32_t groups; bool complete; uint64_t strike; };
    // 10 fragments (the last one short) in packets 100..109; groups of P = 3: {0,3,6,9} {1,4,7} {2,5,8}.
    const Case cases[] = {
        {"one lost in a group", {4}, 3, true, 104},
        {"one lost in each of two groups", {4, 5}, 3, true, 0},  // 5's neighbour 4 was rebuilt later
        {"the short last fragment", {9}, 3, true, 0},          // no fragment after it
        {"two lost in one group", {1, 4}, 3, false, 0},
        {"single group over all", {0}, 1, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame f = make_frame(3, 9 * 1139 + 17);
        Reassembly r;
        uint32_t rebuilt = 0;
        uint64_t struck = 0;
        for (size_t i = 0; i < f.count(); ++i) {
            if (std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end()) continue;
            put(r, f.data(i), 100 + i);
        }
        for (uint32_t g = 0; g < c.groups; ++g) {
            const StoreResult s = put(r, f.parity(g, c.groups), 200 + g);
            rebuilt += s.rebuilt;
            if (s.strike_pn) struck = s.strike_pn;
        }
        const VideoSlot& s = r.slot_of(3);
        EXPECT_EQ(s.complete, c.complete);
        if (c.complete) {
            EXPECT_EQ(rebuilt, c.lost.size());
            ASSERT_EQ(s.total_len, f.bytes.size());
            EXPECT_EQ(0, std::memcmp(s.buf.data(), f.bytes.data(), f.bytes.size()));
        }
        if (c.strike) {
            EXPECT_EQ(struck, c.strike);
        }
    }
}

TEST(Reassembly, ParityOfAnotherShapeIsIgnoredAndOneFragmentParityIsACopy) {
    const Frame f = make_frame(9, 500);
    Reassembly r;
    auto p = f.parity(0, 1);
    // A group number not below its count, then a count that differs from the first parity's.
    auto bad = p;
    bad[4] = 1;  // g = 1 of P = 1
    EXPECT_FALSE(put(r, bad, 1).stored);
    EXPECT_TRUE(put(r, f.parity(0, 1), 2).stored);
    EXPECT_FALSE(put(r, f.parity(0, 2), 3).stored);
    EXPECT_TRUE(r.slot_of(9).complete);  // the parity of a single fragment is that fragment
    EXPECT_EQ(0, std::memcmp(r.slot_of(9).buf.data(), f.bytes.data(), 500));
}

TEST(Reassembly, APeerCannotPinMoreThanTheBudgetYetAFullFrameStillFits) {
    Reassembly r;
    // 256 frames of 4000 fragments each, one fragment of each sent: over a gigabyte unbounded.
    StoreResult total{};
    for (uint32_t id = 1; id <= 256; ++id) {
        const auto b = body(FragHeader{id, 0, 4000, 0, 0, 0}, 1139);
        const StoreResult s = put(r, b, id);
        total.skipped += s.skipped;
        ASSERT_LE(r.allocated_bytes(), kReassemblyBudget);
    }
    EXPECT_GT(total.skipped, 0u);  // older half-frames gave way
    // A legitimate frame of 4000 fragments still completes.
    const Frame f = make_frame(1000, 4000 * 1139);
    for (size_t i = 0; i < f.count(); ++i) put(r, f.data(i), 5000 + i);
    const VideoSlot& s = r.slot_of(1000);
    ASSERT_TRUE(s.complete);
    EXPECT_EQ(0, std::memcmp(s.buf.data(), f.bytes.data(), f.bytes.size()));
    EXPECT_LE(r.allocated_bytes(), kReassemblyBudget);
    r.clear();
    EXPECT_EQ(r.allocated_bytes(), 0u);
}

TEST(Reassembly, ReusedSlotCountsTheUnfinishedFrameSkipped) {
    Reassembly r;
    const Frame a = make_frame(5, 3000), b = make_frame(5 + 256, 100);
    put(r, a.data(0), 1);
    const StoreResult s = put(r, b.data(0), 2);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_TRUE(r.slot_of(5 + 256).complete);
    EXPECT_EQ(r.slot_of(5).frame_id, 5u + 256);
}

}  // namespace
