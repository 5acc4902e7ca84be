#pragma once
// Saves: copying a peer's offer (or one top-level thing of it) to the local file system, each on
// a thread of its own. A save reaches the network only through PullOps, so its logic runs in
// tests against an offer held in memory; the file system side is fx_save_fs.h.
#include <cstdint>
#include <string>
#include <thread>

#include "base/clock.h"
#include "fx.h"
#include "fx_save_fs.h"
#include "zn/zn.h"

namespace zn::fx {

constexpr int kMaxSaves = 4;
constexpr size_t kListingCap = 64u << 20;  // a listing is held in memory whole
constexpr size_t kSaveBlock = 64u << 10;
constexpr uint64_t kSmallFile = 65536;     // files this small are pulled ahead, four at a time
constexpr uint64_t kProgressEveryUs = 200'000;
constexpr int kReadTimeoutMs = 1000;

// The pull operations a save uses; production binds them to the engine's pulls (fx_pull.h).
// *_locked calls are made with the fx lock held; read and wake without it.
struct PullOps {
    virtual ~PullOps() = default;
    // A pull id > 0, or -20, -5, -22.
    virtual int open_locked(zn_fx* fx, uint32_t offer, uint32_t item, uint64_t start, bool reclaimable,
                            uint64_t size_hint) = 0;
    // As zn_fx_read: bytes read, 0 at the end, or a negative result.
    virtual int read(zn_fx* fx, int id, void* buf, size_t len, int timeout_ms) = 0;
    // The pull's stored error code (0 none), -1 when no slot has the id.
    virtual int error_locked(const zn_fx* fx, int id) = 0;
    // Keeps a look-ahead pull from being taken over; false when it is gone.
    virtual bool keep_locked(zn_fx* fx, int id) = 0;
    // As zn_fx_close; wakes readers of the pull.
    virtual void close_locked(zn_fx* fx, int id) = 0;
    virtual int free_slots_locked(const zn_fx* fx) = 0;
    virtual void wake(zn_fx* fx) = 0;
};

// What a save runs on besides the context: its pulls, the clock of its progress reports and the
// raw no-replace rename (all long-lived).
struct SaveEnv {
    PullOps* pulls;
    const base::Clock* clock;
    RenameFn rename;
};

// One save. The fx lock guards cancelled, error, current_pull and finished; the rest is fixed at
// the start or belongs to the save's thread.
struct Save {
    zn_fx* fx = nullptr;
    SaveEnv env{};
    int32_t id = 0;
    uint32_t offer = 0;
    int64_t epoch = 0;
    uint32_t mask = 0;  // from the register: 3 for an unknown offer, 0 for a refused one
    std::string folder;
    bool named = false;     // zn_fx_save_one: only the thing called `name`, saved as `file_name`
    std::string name;
    std::string file_name;
    zn_fx_save_fn cb = nullptr;
    void* user = nullptr;
    bool cancelled = false;
    uint32_t error = 0;  // 5: the allow mask narrowed; 20: the session ended
    int current_pull = 0;
    bool finished = false;
    uint64_t last_report_us = 0;
    std::thread thread;
};

// What a save is asked to do.
struct SaveAsk {
    uint32_t offer;
    const char* folder;     // non-empty
    const char* name;       // nullptr: the whole offer
    const char* file_name;  // with name: the name to save it as
    zn_fx_save_fn cb;
    void* user;
};

// Starts a save thread: the save id > 0, or -20 (no session, stopping), -5 (refused or not
// allowed), -22 (bad arguments, no memory, four saves running, no thread). Takes the fx lock.
int fx_save_start(zn_fx* fx, const SaveEnv& env, const SaveAsk& ask);
// Cancels every unfinished save with the id and closes its current pull. Takes the fx lock.
void fx_save_cancel(zn_fx* fx, int id);

// Whether the save goes on: 0, or its end (-6 cancelled, -e a stored error, -20 stopping or
// another session, -5 kinds no longer allowed). Fx lock held.
int save_state_locked(const Save& s);
// The save thread.
void save_main(Save* s);

}  // namespace zn::fx

namespace zn::fx {

// Hooks for the context's life; fx lock held for the *_locked ones.
// The session ended: every unfinished save without an error gets error 20.
void saves_session_end_locked(zn_fx* fx);
// The allow mask changed: every unfinished save without an error whose offer mask is 0 or not
// within the new mask gets error 5.
void saves_allow_changed_locked(zn_fx* fx);
// At fx_free, once `stopping` is set (saves end at their next state check): joins every save
// thread and frees its record. Without the fx lock.
void saves_stop(zn_fx* fx);

}  // namespace zn::fx
