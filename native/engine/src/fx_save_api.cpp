// zn_fx_save, zn_fx_save_one and zn_fx_save_cancel: saves on the engine's own pulls.
#include <mutex>
#include <string>

#include "ep.h"
#include "fx_pull.h"
#include "fx_save.h"

namespace zn::fx {
namespace {

// Lets C callers start and cancel saves. Both starting calls check their strings, fill a SaveAsk
// and go through start(), which checks the endpoint under its lock and then passes on the engine's
// pull functions, the endpoint's clock and the no-replace rename. The pull functions travel as a
// stateless PullOps object that forwards each call; its _locked members expect the fx lock to be
// held by the caller.
struct EnginePulls final : PullOps {
    int open_locked(zn_fx* fx, uint32_t offer, uint32_t item, uint64_t start, bool reclaimable,
                    uint64_t size_hint) override {
        return pull_open_locked(fx, offer, item, start, reclaimable, size_hint);
    }
    int read(zn_fx* fx, int id, void* buf, size_t len, int timeout_ms) override {
        return pull_read(fx, id, buf, len, timeout_ms);
    }
    int error_locked(const zn_fx* fx, int id) override { return pull_error_locked(fx, id); }
    bool keep_locked(zn_fx* fx, int id) override { return pull_keep_locked(fx, id); }
    void close_locked(zn_fx* fx, int id) override { pull_close_locked(fx, id); }
    int free_slots_locked(const zn_fx* fx) override { return free_pull_slots_locked(fx); }
    void wake(zn_fx* fx) override { fx_wake(fx); }
};

// SaveRun keeps a reference to this object on the save's thread, after start() has returned, so it
// needs static lifetime.
EnginePulls engine_pulls;

// The endpoint's checks, then the save. The endpoint lock is not held while the save starts.
int start(zn_ep* ep, const SaveAsk& ask) {
    if (ep == nullptr) return -22;
    zn_fx* fx;
    const base::Clock* clock;
    {
        // Session state, fx and clock are read under one hold of the lock; the two pointers go
        // into locals because they are used after its release.
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        fx = ep->fx;
        if (fx == nullptr) return -22;
        if (ep->sess.state != kUp || !ep->peer_has_fx) return -20;
        clock = ep->deps.clock;
    }
    return fx_save_start(fx, SaveEnv{&engine_pulls, clock, rename_noreplace_syscall}, ask);
}

}  // namespace
}  // namespace zn::fx

extern "C" int zn_fx_save(zn_ep* ep, uint32_t offer_id, const char* folder, zn_fx_save_fn cb, void* user) {
    if (folder == nullptr || folder[0] == '\0') return -22;
    return zn::fx::start(ep, zn::fx::SaveAsk{offer_id, folder, nullptr, nullptr, cb, user});
}

extern "C" int zn_fx_save_one(zn_ep* ep, uint32_t offer_id, const char* name, const char* path,
                              zn_fx_save_fn cb, void* user) {
    if (name == nullptr || name[0] == '\0' || path == nullptr || path[0] == '\0') return -22;
    std::string folder, file_name;
    try {
        // "/d/a.txt" gives folder "/d" and name "a.txt"; a bare "a.txt" has no folder and ends
        // here with -22.
        if (zn::fx::split_destination(path, &folder, &file_name) != 0) return -22;
    } catch (const std::bad_alloc&) {
        return -22;
    }
    return zn::fx::start(ep, zn::fx::SaveAsk{offer_id, folder.c_str(), name, file_name.c_str(), cb, user});
}

extern "C" void zn_fx_save_cancel(zn_ep* ep, int save_id) {
    if (ep == nullptr) return;
    zn::fx::fx_save_cancel(ep->fx, save_id);
}
