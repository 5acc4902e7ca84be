#pragma once
// What moves the bytes of offers: the pulling side's slots (a 4 MiB ring each, the ranges that
// arrived and the requests in flight) and the offering side's request and chunk queues. All of it
// lives in zn_fx under the fx lock.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zn::fx {

// Frame types of file transfer inside data packets.
constexpr uint8_t kFramePullRequest = 15;
constexpr uint8_t kFrameChunk = 16;
constexpr uint8_t kFrameError = 17;
constexpr uint8_t kFrameFeedback = 18;
constexpr uint8_t kFrameCancel = 19;

constexpr size_t kPullRequestLen = 20;  // offer u32, item u32, offset u64, length u32
constexpr size_t kChunkHeadLen = 17;    // offer u32, item u32, offset u64, flags u8
constexpr size_t kErrorLen = 9;         // offer u32, item u32, code u8
constexpr size_t kCancelLen = 8;        // offer u32, item u32
constexpr size_t kChunkData = 1140;     // data bytes of one chunk frame, at most
constexpr size_t kFileFrameBuffer = 1165;
constexpr uint32_t kEveryItem = 0xFFFFFFFFu;

// Error codes carried by frame 17 and kept in pulls.
enum PullError : int32_t {
    kErrOffer = 1,     // offer unknown or withdrawn
    kErrItem = 2,      // no such item
    kErrChanged = 3,   // the file changed since it was listed
    kErrRead = 4,      // could not be read (or listed)
    kErrAllowed = 5,   // not allowed by the allow mask
    kErrSession = 20,  // the session ended
    kErrSilent = 21,   // nothing arrived for 30 s
};

constexpr int kPullSlots = 16;
constexpr uint64_t kRingBytes = 4'194'304;
constexpr uint32_t kMaxRanges = 64;
constexpr uint32_t kMaxOutstanding = 256;
constexpr size_t kMaxRequests = 4096;
constexpr uint64_t kEndUnknown = UINT64_MAX;
constexpr uint64_t kRequestMax = 65'536;      // what a pull asks for at once
constexpr uint64_t kServeMax = 1'048'576;     // what the offering side serves at once

struct ByteRange {
    uint64_t from;
    uint64_t to;
};

struct Outstanding {
    uint64_t from;
    uint64_t to;
    uint64_t sent_us;
    int32_t retries;
};

// One pull (id 0: free). The ring holds the byte at offset x at x modulo kRingBytes; nothing
// beyond the read position + kRingBytes is ever requested, so unread bytes are never overwritten.
struct PullSlot {
    int32_t id = 0;
    int64_t epoch = 0;  // the session epoch at opening
    uint32_t mask = 0;  // the offer's kind mask from the register
    bool cancel_due = false;
    bool reclaimable = false;  // a save's look-ahead pull another pull may take over
    uint32_t offer = 0;
    uint32_t item = 0;
    uint64_t start = 0;
    uint64_t read_pos = 0;
    uint64_t contig = 0;  // every byte below it has arrived
    uint64_t next = 0;    // next offset to request
    uint64_t end = kEndUnknown;
    uint64_t size_hint = 0;  // 0 = none
    std::unique_ptr<uint8_t[]> ring;
    ByteRange ranges[kMaxRanges];  // arrived above contig: sorted, disjoint
    uint32_t n_ranges = 0;
    Outstanding reqs[kMaxOutstanding];
    uint32_t n_reqs = 0;
    int32_t error = 0;
    bool closed = false;
    int32_t readers = 0;  // threads inside a read of this slot
    uint64_t opened_us = 0;
    uint64_t last_data_us = 0;
    uint64_t sample_us = 0;
    uint64_t sample_bytes = 0;
    double rate_bps = 0;  // smoothed receive rate
    bool logged = false;
};

// A pull request of the peer, waiting for the I/O thread.
struct Request {
    uint32_t offer;
    uint32_t item;
    uint64_t from;
    uint64_t to;
};

// What the I/O thread made of a request: data to send as chunks, or an error (code nonzero).
struct ChunkRec {
    uint32_t offer = 0;
    uint32_t item = 0;
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t sent = 0;
    bool reaches_end = false;
    uint32_t error = 0;
    std::unique_ptr<uint8_t[]> data;
};

}  // namespace zn::fx
