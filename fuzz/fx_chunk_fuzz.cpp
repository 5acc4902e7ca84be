// Chunk frames from the peer, as a pull takes them into its ring. Each 8-byte record is a chunk
// of item 1 (offset u32 in 256-byte units of a small window, length u16 up to 1,140, flags: bit 0
// last, bit 1 the reader first takes what is contiguous) or, with the offset's top bit, a chunk
// of another item. Whatever arrives, the received ranges stay sorted, disjoint, above the
// contiguous end and within the ring, and every byte a reader gets is the byte the file holds.
#include "bytes.h"
#include "fuzz_support.h"
#include "fx.h"
#include "fx_serve.h"

namespace {

uint8_t file_byte(uint64_t at) { return static_cast<uint8_t>(at * 2654435761u >> 13); }

void check_slot(const zn::fx::PullSlot& s) {
    using zn::fx::kRingBytes;
    CHECK(s.n_ranges <= zn::fx::kMaxRanges);
    CHECK(s.read_pos <= s.contig);
    CHECK(s.contig <= s.read_pos + kRingBytes);
    uint64_t above = s.contig;
    for (uint32_t i = 0; i < s.n_ranges; ++i) {
        CHECK(s.ranges[i].from > above);  // disjoint and not touching
        CHECK(s.ranges[i].from < s.ranges[i].to);
        CHECK(s.ranges[i].to <= s.read_pos + kRingBytes);
        above = s.ranges[i].to;
    }
}

// Takes every contiguous byte as a reader would and checks it.
void read_contiguous(zn::fx::PullSlot& s) {
    for (; s.read_pos < s.contig; ++s.read_pos) {
        CHECK(s.ring[s.read_pos % zn::fx::kRingBytes] == file_byte(s.read_pos));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zn::fx;
    static zn_fx* fx = new zn_fx;  // no endpoint and no thread: only the slots are used
    PullSlot& s = fx->pulls[0];
    if (!s.ring) s.ring.reset(new uint8_t[kRingBytes]);  // kept: a fresh 4 MiB per input is slow
    s.read_pos = s.contig = s.next = 0;
    s.n_ranges = 0;
    s.id = 1;
    s.offer = 7;
    s.item = 1;
    s.end = kEndUnknown;
    uint8_t chunk[kChunkData];
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint32_t where = zn::get_u32(data + at);
        const uint64_t offset = static_cast<uint64_t>(where & 0x7fff'ffff) % 40'000 * 256;
        const size_t n = zn::get_u16(data + at + 4) % (kChunkData + 1);
        const uint8_t flags = data[at + 6];
        for (size_t i = 0; i < n; ++i) chunk[i] = file_byte(offset + i);
        const uint32_t item = (where >> 31) != 0 ? 2 : 1;
        pull_chunk_locked(fx, 7, item, offset, (flags & 1) != 0, chunk, n, 1'000'000 + at);
        check_slot(s);
        if ((flags & 2) != 0) read_contiguous(s);
    }
    read_contiguous(s);
    return 0;
}
