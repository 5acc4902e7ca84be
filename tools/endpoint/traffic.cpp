/*
 * Produces test traffic on the viewer's side and reports on the host's side what came through.
 * send_traffic runs the input, clip and blob parts one after another, and each waits on the
 * endpoint's own progress counters through wait_for. Event content is a function of the event's
 * number, so Arrivals can check order by counting arrivals and comparing with is_nth. Clips and
 * blobs are compared by eye or script instead: both sides print a SHA-256 sum of the bytes.
 */
#include "traffic.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPartLimit = std::chrono::seconds(60);

// Event i of a run: every fourth a key press naming i's low bits, the rest characters naming i.
InputEvent nth_event(uint32_t i) {
    InputEvent e{};
    // Event 4 is a press of key 4 and event 5 is character code 5. Keys hold just 16 bits, so
    // event 65536 is a press of key 0 again.
    if (i % 4 == 0) {
        e.type = 3;
        e.key = i & 0xffff;
        e.down = 1;
    } else {
        e.type = 4;
        e.code = i;
    }
    return e;
}

bool is_nth(const InputEvent& e, uint64_t i) {
    if (i % 4 == 0) return e.type == 3 && e.key == (i & 0xffff) && e.down == 1;
    return e.type == 4 && e.code == i;
}

// Printable text that differs with the seed.
std::string text_of(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    // The result lies between '!' and 'z', so the text has no NUL and its C string length is n.
    // Seeds 1 and 2 start with 'J' and 's' and differ at each position.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (seed * 131 + i * 7 + (i >> 10)) % 90);
    return s;
}

// Polls about once a millisecond. The predicate may do work of its own, as in send_inputs, and
// runs at least once before the limit is looked at.
bool wait_for(const std::function<bool()>& done) {
    const auto end = Clock::now() + kPartLimit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool send_inputs(zn_ep* ep, uint32_t count) {
    uint32_t sent = 0;
    const bool all_sent = wait_for([&] {
        // The room is read once per poll and used up by counting down, so one pass sends no more
        // events than the queue reported room for.
        for (int room = zn_ep_input_room(ep); room > 0 && sent < count; --room) {
            const InputEvent e = nth_event(sent++);
            zn_ep_send_input(ep, &e);
        }
        return sent == count;
    });
    // The comparison is with the plain count, not with a difference from a starting value, so it
    // expects an endpoint whose acknowledgements start from zero.
    const bool acked = all_sent && wait_for([&] { return zn_ep_input_acked(ep) == count; });
    std::printf("input sent=%u next=%u acked=%u\n", sent, zn_ep_input_next(ep), zn_ep_input_acked(ep));
    std::fflush(stdout);
    return acked;
}

// A first text, at once replaced by a second of the same length: only the second may arrive.
bool send_clips(zn_ep* ep, uint32_t bytes) {
    const std::string first = text_of(bytes, 1);
    const std::string second = text_of(bytes, 2);
    int rc = zn_ep_send_clip(ep, first.c_str());
    rc |= zn_ep_send_clip(ep, second.c_str());
    const bool done = rc == 0 && wait_for([&] { return zn_ep_blob_busy(ep) == 0; });
    std::printf("clip sent bytes=%u sha256=%s replaced=%s rc=%d\n", bytes,
                sha256_hex(second.data(), second.size()).c_str(),
                sha256_hex(first.data(), first.size()).c_str(), rc);
    std::fflush(stdout);
    return done;
}

// A blob of kind 2; a second one while it is under way must be refused.
bool send_blob(zn_ep* ep, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    // Takes the top byte of the product after it wraps at 32 bits: i = 1 gives 158 and i = 2 gives
    // 60.
    for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    const int rc = zn_ep_send_blob(ep, 2, data.data(), data.size());
    const uint8_t small[1] = {1};
    const int second = zn_ep_send_blob(ep, 3, small, sizeof small);
    // The second call's code is printed but has no part in the result.
    const bool done = rc == 0 && wait_for([&] { return zn_ep_blob_busy(ep) == 0; });
    std::printf("blob sent kind=2 bytes=%u sha256=%s rc=%d second=%d\n", bytes,
                sha256_hex(data.data(), data.size()).c_str(), rc, second);
    std::fflush(stdout);
    return done;
}

}  // namespace

std::string sha256_hex(const void* data, size_t length) {
    uint8_t sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(sum, static_cast<const uint8_t*>(data), length);
    return base::to_hex({sum, sizeof sum});
}

bool send_traffic(zn_ep* ep, const TrafficPlan& plan) {
    bool ok = true;
    // The call stands left of the && so that a part still runs after an earlier one failed.
    if (plan.input_events != 0) ok = send_inputs(ep, plan.input_events) && ok;
    if (plan.clip_bytes != 0) ok = send_clips(ep, plan.clip_bytes) && ok;
    if (plan.blob_bytes != 0) ok = send_blob(ep, plan.blob_bytes) && ok;
    return ok;
}

void Arrivals::on_input(const InputEvent* e) {
    // The old value is the zero-based number expected next. One lost event therefore shifts the
    // count, and the events after it are reported as out of order too.
    const uint64_t i = applied++;
    if (!is_nth(*e, i)) ++out_of_order;
    if ((i + 1) % 1000 == 0) {
        std::printf("input applied=%llu out_of_order=%llu gate_asks=%llu\n",
                    static_cast<unsigned long long>(i + 1),
                    static_cast<unsigned long long>(out_of_order.load()),
                    static_cast<unsigned long long>(gate_asks.load()));
        std::fflush(stdout);
    }
}

int Arrivals::on_gate() {
    const uint64_t ask = ++gate_asks;
    // With gate_every 3, asks 1 and 2 return 1 and ask 3 returns 0. The test for 0 comes first and
    // prevents a division by zero.
    return gate_every == 0 || ask % gate_every != 0;
}

void Arrivals::on_clip(const char* text) {
    const size_t n = std::strlen(text);
    std::printf("clip bytes=%zu sha256=%s\n", n, sha256_hex(text, n).c_str());
    std::fflush(stdout);
}

void Arrivals::on_blob(int kind, const uint8_t* data, size_t length) {
    std::printf("blob kind=%d bytes=%zu sha256=%s\n", kind, length, sha256_hex(data, length).c_str());
    std::fflush(stdout);
}

}  // namespace tool
