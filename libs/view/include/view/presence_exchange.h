#pragma once
// The presence exchange without I/O: the batches, their requests, the replies and the time go in;
// what to send, until when to wait and the answer come out. presence::ask drives it with a socket.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "view/presence.h"

namespace presence {

class Exchange {
public:
    enum class Next { Send, Wait, Done };

    // Batches of at most kMaxTargets whose requests fit in kMaxDatagram with this ticket. When a
    // single target cannot fit, the exchange is done at once with kNetwork and sends nothing.
    Exchange(std::span<const uint8_t> ticket, std::vector<Target> targets, uint64_t wait_us);

    Next next() const;

    // The current batch's request under a fresh id, as an attempt started at now_us.
    std::vector<uint8_t> request(uint64_t request_id, uint64_t now_us);

    // A datagram from the service's address. Others' ids, other types, short or wrong-count
    // replies are ignored; a nonzero status ends the exchange with kDenied or kLimited.
    void on_reply(std::span<const uint8_t> dgram, uint64_t now_us);

    // The attempt's wait ran out or receiving failed: one more attempt, then kNetwork.
    void on_timeout();

    // When the current attempt's wait runs out (monotonic microseconds).
    uint64_t deadline_us() const { return started_us_ + wait_us_; }

    // Sending failed: the exchange ends with kNetwork.
    void fail(const char* code);

    // Valid once next() is Done.
    const std::string& failure() const { return failure_; }
    const std::vector<Seen>& seen() const { return seen_; }
    const std::vector<size_t>& batch_sizes() const { return batch_sizes_; }

private:
    std::vector<uint8_t> ticket_;
    std::vector<Target> targets_;
    std::vector<size_t> batch_sizes_;
    uint64_t wait_us_;
    size_t batch_ = 0;       // index into batch_sizes_
    size_t first_ = 0;       // index of the batch's first target
    int attempts_ = 0;       // of the current batch
    bool waiting_ = false;
    uint64_t id_ = 0;
    uint64_t started_us_ = 0;
    std::string failure_;
    std::vector<Seen> seen_;
};

}  // namespace presence
