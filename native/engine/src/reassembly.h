#pragma once
// The viewer's reassembly of video frames: 256 slots (a frame uses slot frame_id mod 256) into
// which data fragments are copied in place, with XOR parity groups that rebuild one lost data
// fragment each. Pure: no endpoint, the time comes in as a parameter.
//
// Memory: every slot keeps its buffer across frames, but all slots together hold at most
// kReassemblyBudget bytes. A frame that needs more first takes the buffers of idle slots, then
// releases the lowest-numbered frames still in reassembly (counted skipped). The budget holds a
// frame of the largest count, so a legitimate frame always finds room.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zn {

constexpr size_t kFragHeaderLen = 21;
constexpr size_t kFragPayload = 1139;
constexpr size_t kParityBodyLen = 1162;  // header, u16 xor_length, 1139 XOR bytes
constexpr size_t kParityData = 2 + kFragPayload;
constexpr uint16_t kMaxFragments = 4000;
constexpr size_t kReassemblySlots = 256;
constexpr size_t kReassemblyBudget = 32u << 20;

enum FragFlags : uint8_t {
    kFragKey = 1,
    kFragRecovery = 2,
    kFragParity = 4,
    kFragPrefix = 8,
};

struct FragHeader {
    uint32_t frame_id;
    uint16_t index;  // parity: group in the low byte, group count in the high byte
    uint16_t count;
    uint8_t flags;
    uint32_t recover_from;
    uint64_t capture_us;
};

void write_frag_header(uint8_t out[kFragHeaderLen], const FragHeader& h);
// False for what a viewer ignores: a short body, a count outside 1..4000, a parity fragment not
// exactly 1162 bytes, a data fragment over 1139 bytes of payload or with index >= count.
bool parse_fragment(const uint8_t* body, size_t len, FragHeader* out);

struct FragMeta {
    uint64_t pn;  // packet that carried it; 0 = unknown
    uint16_t len;
    bool received;
};

struct VideoSlot {
    uint32_t frame_id;
    bool in_use;
    bool complete;
    uint16_t count;
    uint16_t received;
    uint32_t flags;
    uint32_t recover_from;
    uint64_t capture_us;
    uint64_t first_us;
    uint64_t last_us;
    uint64_t min_gap_us;
    bool have_gap;
    size_t total_len;
    std::vector<uint8_t> buf;  // count x 1139, fragment i at i x 1139
    std::vector<FragMeta> frags;
    uint8_t groups;                // parity group count P; 0 until the first parity fragment
    std::vector<uint8_t> parity;   // per group: a presence byte, then its 1141 bytes
};

// What storing one fragment did, for the caller's counters and repair list.
struct StoreResult {
    bool stored;
    uint32_t skipped;     // unfinished frames pushed out of their slot
    uint32_t completed;   // frames that became complete
    uint32_t rebuilt;     // fragments rebuilt from parity
    uint64_t strike_pn;   // a rebuilt fragment's inferred packet number; 0 = none
    uint64_t gap_us;      // a completed frame's smallest fragment spacing; 0 = none
};

class Reassembly {
public:
    // A fragment that passed parse_fragment; pn is the packet that carried it.
    StoreResult store(const FragHeader& h, const uint8_t* payload, size_t len, uint64_t pn,
                      uint64_t now_us);
    VideoSlot& slot_of(uint32_t frame_id) { return slots_[frame_id % kReassemblySlots]; }
    VideoSlot& slot(size_t i) { return slots_[i]; }
    const VideoSlot& slot(size_t i) const { return slots_[i]; }
    // The frame leaves its slot; the buffer stays for the next frame.
    void release(VideoSlot& s) { s.in_use = false; s.complete = false; }
    // Every slot empty and every buffer freed.
    void clear();
    size_t allocated_bytes() const { return allocated_; }

private:
    void open(VideoSlot& s, const FragHeader& h, uint64_t now, StoreResult& r);
    bool make_room(const VideoSlot& keep, size_t extra, StoreResult& r);
    void account(VideoSlot& s, size_t before);
    void store_data(VideoSlot& s, const FragHeader& h, const uint8_t* p, size_t len, uint64_t pn,
                    uint64_t now, StoreResult& r);
    void store_parity(VideoSlot& s, const FragHeader& h, const uint8_t* p, uint64_t now,
                      StoreResult& r);
    void mark_received(VideoSlot& s, uint16_t i, size_t len, uint64_t pn, uint64_t now,
                       StoreResult& r);
    void rebuild(VideoSlot& s, uint8_t g, uint64_t now, StoreResult& r);

    VideoSlot slots_[kReassemblySlots]{};
    size_t allocated_ = 0;
};

size_t slot_bytes(const VideoSlot& s);

}  // namespace zn
