/*
 * Holds the state of a presence exchange without touching a socket or clock: the caller passes in
 * times and datagrams and follows next. The constructor cuts the targets into batches, which are
 * asked strictly one after another. A batch moves from Send to Wait through request, then on_reply
 * advances to the next batch or on_timeout allows a resend.
 */
#include "view/presence_exchange.h"

#include <algorithm>

#include "rv_wire.h"

namespace presence {
namespace {

constexpr size_t kRequestOverhead = 12;  // type, id, ticket length, target count

}  // namespace

Exchange::Exchange(std::span<const uint8_t> ticket, std::vector<Target> targets, uint64_t wait_us)
    : ticket_(ticket.begin(), ticket.end()), targets_(std::move(targets)), wait_us_(wait_us) {
    // Batches are cut by the bytes they take, not only by count: a long ticket leaves room for
    // fewer key targets than kMaxTargets.
    const size_t room = kMaxDatagram > kRequestOverhead + ticket_.size() ? kMaxDatagram - kRequestOverhead - ticket_.size() : 0;
    size_t used = 0, count = 0;
    for (const Target& t : targets_) {
        // A target that cannot fit even alone makes the whole exchange fail before anything is
        // sent.
        if (t.wire_size() > room) {
            batch_sizes_.clear();
            failure_ = kNetwork;
            return;
        }
        // The batch is closed before the target that would overflow it. With 100 bytes of room and
        // five 40-byte targets, the byte limit gives batches of 2, 2 and 1.
        if (count == kMaxTargets || used + t.wire_size() > room) {
            batch_sizes_.push_back(count);
            used = count = 0;
        }
        used += t.wire_size();
        ++count;
    }
    if (count > 0) batch_sizes_.push_back(count);
}

Exchange::Next Exchange::next() const {
    if (!failure_.empty() || batch_ == batch_sizes_.size()) return Next::Done;
    return waiting_ ? Next::Wait : Next::Send;
}

// Call only when next gives Send, since batch_ must index an existing batch. first_ and batch_
// stay put until a reply is accepted, so a resend carries the same targets.
std::vector<uint8_t> Exchange::request(uint64_t request_id, uint64_t now_us) {
    id_ = request_id;
    started_us_ = now_us;
    ++attempts_;
    waiting_ = true;
    const std::span<const Target> batch(targets_.data() + first_, batch_sizes_[batch_]);
    return encode(request_id, ticket_, batch);
}

void Exchange::on_reply(std::span<const uint8_t> dgram, uint64_t now_us) {
    if (next() != Next::Wait) return;
    zn::rv::PresenceReply reply;
    if (!zn::rv::decode(dgram, reply) || reply.conn_id != id_) return;
    if (reply.status == zn::rv::kPresenceDenied) return fail(kDenied);
    if (reply.status != zn::rv::kPresenceAnswered) return fail(kLimited);
    const size_t n = batch_sizes_[batch_];
    // Entries carry no target of their own and are matched by order, so a reply of another length
    // is ignored and the wait goes on.
    if (reply.entries.size() != n) return;
    const uint64_t elapsed_ms = (now_us - started_us_) / 1000;
    for (const auto& e : reply.entries) {
        Seen s;
        s.online = e.state == zn::rv::kOnline;
        // The time since the latest send is added to the reported distance: 20 ms and 35,900 us
        // elapsed give 20 + 35 = 55 ms.
        if (s.online && e.distance_ms != zn::rv::kNoDistance)
            s.rtt_ms = static_cast<uint32_t>(std::min<uint64_t>(e.distance_ms + elapsed_ms, UINT32_MAX));
        seen_.push_back(s);
    }
    first_ += n;
    ++batch_;
    attempts_ = 0;
    waiting_ = false;
}

void Exchange::on_timeout() {
    if (next() != Next::Wait) return;
    // attempts_ counts the sends of this batch: the first timeout leads to a resend, the second
    // ends the exchange.
    if (attempts_ >= 2) return fail(kNetwork);
    waiting_ = false;
}

// Answers of earlier batches are dropped too, so the result is all or nothing. code must not be
// empty, because next detects failure by a non-empty failure_.
void Exchange::fail(const char* code) {
    failure_ = code;
    seen_.clear();
}

}  // namespace presence
