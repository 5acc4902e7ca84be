// Pull slots: opening, reading and closing pulls of the peer's offers.
#include "fx_pull.h"

#include "ep.h"

namespace zn::fx {

int pull_open_locked(zn_fx*, uint32_t, uint32_t, uint64_t, bool, uint64_t) { return -22; }
int pull_read(zn_fx*, int, void*, size_t, int) { return -22; }
int pull_error_locked(const zn_fx*, int) { return -1; }
bool pull_keep_locked(zn_fx*, int) { return false; }
void pull_close_locked(zn_fx* fx, int) { fx->data.notify_all(); }
int free_pull_slots_locked(const zn_fx*) { return 0; }
void fx_wake(zn_fx* fx) { ep_wake(fx->ep); }

}  // namespace zn::fx
