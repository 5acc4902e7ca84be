#pragma once
// The file-transfer context of an endpoint: its local offers, the register of the peer's offers,
// the allow mask and the session it lives in. One fx lock guards all of it; whoever holds both
// takes the endpoint lock first, and no fx code takes the endpoint lock under the fx lock.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fx_offer.h"
#include "fx_rate.h"
#include "fx_xfer.h"
#include "zn/zn.h"

namespace zn::fx {

constexpr uint32_t kAllowAll = 3;
constexpr size_t kRegisterMax = 4096;

// What the register remembers of one announced peer offer.
struct PeerOffer {
    uint32_t id;
    uint32_t mask;
    bool refused;
};

// A save (fx_save.h); freeing one joins its thread first.
struct Save;
struct SaveFree {
    void operator()(Save* s) const;
};

}  // namespace zn::fx

struct zn_fx {
    // -- endpoint hooks
    zn_ep* ep;
    void* user;
    zn_on_fx_busy on_busy;

    // -- locking: `work` wakes the I/O thread, `data` wakes readers and save threads
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable data;

    bool stopping = false;
    bool session_up = false;
    int64_t epoch = 0;  // changes with every change of session_up; never 0 after the first
    uint32_t allow = zn::fx::kAllowAll;
    bool trace = false;  // ZENTRA_FX_TRACE

    std::vector<zn::fx::PeerOffer> peer_offers;  // at most kRegisterMax
    std::unique_ptr<zn::fx::Offer> slots[zn::fx::kOfferSlots];

    // -- pulls (fx_xfer.h): this side's pull slots
    zn::fx::PullSlot pulls[zn::fx::kPullSlots];
    int32_t last_pull_id = 0;
    int readers_inside = 0;  // threads inside zn_fx_read

    // -- serving the peer's pulls: the request queue (at most kMaxRequests), the chunk queue
    // and its unsent data bytes, the progress reports and the I/O thread
    std::deque<zn::fx::Request> requests;
    std::deque<zn::fx::ChunkRec> chunks;
    uint64_t queued_bytes = 0;
    uint64_t progress_us = 0;  // last progress report to on_fx_sent
    std::thread io;
    bool io_reading = false;  // the I/O thread works with the lock released

    // -- counters: chunk data bytes sent, new bytes received
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;

    // -- the file-transfer rate (fx_rate.h): the controller, this side's feedback and the trace
    zn::fx::RateControl rc{};
    zn::fx::Feedback fb{};
    zn::fx::Trace fx_trace{};
    uint64_t last_rtt_us = 0;  // smoothed round trip given to the last tick

    // -- saves (fx_save.h): the running ones and the finished ones not yet reaped, newest first;
    // ids count up from 1 and wrap to 1 after the largest positive value
    std::vector<std::unique_ptr<zn::fx::Save, zn::fx::SaveFree>> saves;
    int32_t last_save_id = 0;
};

namespace zn::fx {

// Offers taken out under the fx lock and freed (their releases called) once it is released.
using Doomed = std::vector<std::unique_ptr<Offer>>;

// A new context with the allow mask 3; nullptr when it cannot be made (the endpoint then runs
// without file transfer).
zn_fx* fx_new(zn_ep* ep);
// Sets the stopping flag, waits for readers to leave, joins the I/O thread and every save
// thread. Idempotent; NULL-safe. After it no file-transfer thread wakes the endpoint.
void fx_stop(zn_fx* fx);
// fx_stop, then frees every offer (calling the releases), every pull buffer and the context.
void fx_free(zn_fx* fx);
// The endpoint's session came up (up) or ended; also clears the peer's file-transfer flag.
// Endpoint lock held. Offers, the register and the session's work end with the session.
void fx_session(zn_ep* ep, bool up);

// The allow mask; fx lock held.
inline uint32_t fx_allowed(const zn_fx* fx) { return fx->allow; }
inline bool within(uint32_t mask, uint32_t allow) { return (mask & ~allow) == 0; }
// Whether a pull of a peer offer may go on: 0, or -5 when it is refused or its kinds are not
// allowed. *mask gets the register's mask (3 for an unknown offer, 0 for a refused one). Fx lock
// held.
int fx_pull_permission(const zn_fx* fx, uint32_t offer_id, uint32_t* mask);

// Records an announced peer offer and says whether it is accepted. Takes the fx lock.
bool fx_offer_accept(zn_fx* fx, uint32_t id, const uint32_t* kinds, size_t count);

// Takes the slot's offer out, to be freed after the lock; a busy one is only marked withdrawn (the
// I/O thread frees it). Fx lock held.
void drop_locked(std::unique_ptr<Offer>& slot, Doomed& doomed);
// drop_locked for every slot holding id. Fx lock held.
void withdraw_locked(zn_fx* fx, uint32_t id, Doomed& doomed);

}  // namespace zn::fx
