#pragma once
// Pulls: the pulling side's slots (one 4 MiB ring each) behind zn_fx_pull, zn_fx_read and
// zn_fx_close, as the pieces a save thread reuses. Lock order: endpoint, then fx.
#include <cstddef>
#include <cstdint>

#include "fx.h"

namespace zn::fx {
// Opens a pull of item `item` of the peer's offer `offer` from `start` (the opening steps 1-6 of
// zn_fx_pull, without the endpoint-lock checks and without waking the engine). Fx lock held.
// Returns the pull id > 0, or -20 (no session / stopping), -5 (not permitted), -22 (no slot or
// no memory). `reclaimable`: a look-ahead pull another pull may take over. `size_hint`: 0 = none.
int pull_open_locked(zn_fx* fx, uint32_t offer, uint32_t item, uint64_t start,
                     bool reclaimable, uint64_t size_hint);
// zn_fx_read on the context (takes the fx lock itself; waits on fx->data).
int pull_read(zn_fx* fx, int id, void* buf, size_t len, int timeout_ms);
// The error code stored in the pull (0 none), or -1 when no slot has the id. Fx lock held.
int pull_error_locked(const zn_fx* fx, int id);
// Clears the reclaimable flag; false when no slot has the id (it was taken over or freed).
bool pull_keep_locked(zn_fx* fx, int id);
// Closing as zn_fx_close does, under the fx lock already held (broadcasts fx->data itself).
void pull_close_locked(zn_fx* fx, int id);
// Number of free pull slots. Fx lock held.
int free_pull_slots_locked(const zn_fx* fx);
// Wakes the engine thread (the wake pipe). Call without the fx lock.
void fx_wake(zn_fx* fx);
}  // namespace zn::fx
