#pragma once
// The inside of a save's thread (fx_save_run.cpp walks the listing, fx_save_pull.cpp pulls the
// items). Everything here runs on the save's thread.
#include <cstdint>
#include <string>
#include <vector>

#include "fx_save.h"

namespace zn::fx {

// A look-ahead pull, opened for a small file the save has not reached yet.
struct Ahead {
    uint32_t item;
    uint64_t size;
    int pull;
};

// The working state of one save's thread.
struct SaveRun {
    Save& s;
    zn_fx* fx;
    PullOps& ops;
    std::vector<uint8_t> listing;
    std::vector<uint8_t> block = std::vector<uint8_t>(kSaveBlock);
    uint64_t total = 0;  // bytes of every file the save takes
    uint64_t done = 0;   // bytes written
    int files = 0;
    int folders = 0;
    std::string first_path;  // the first top-level thing saved
    std::vector<Ahead> ahead;

    explicit SaveRun(Save& save) : s(save), fx(save.fx), ops(*save.env.pulls) {}
    // save_state_locked under the fx lock.
    int state();
};

// Where a pulled item goes: into memory (mem, up to cap bytes) or into the open file fd.
struct Sink {
    std::vector<uint8_t>* mem = nullptr;
    size_t cap = 0;
    int fd = -1;
};

// Pulls one item from offset 0 into the sink, through `given` when that pull is still there and
// otherwise a pull of its own (size hint `hint`, 0 none). 0 at the item's end, or the save's end
// (a failed state check wins over the read's own failure).
int save_pull(SaveRun& r, uint32_t item, int given, uint64_t hint, const Sink& sink);
// The pull for file entry e (item `item`, listing position `pos` just past it): its look-ahead
// pull, or when it is small and small files follow, a batch of pulls opened now (the first for
// it, the rest kept in r.ahead). 0 when the save should open its own.
int ahead_pull(SaveRun& r, const zn_fx_entry& e, uint32_t item, uint64_t pos);
// Closes the look-ahead pulls unless keep_item is among them; keep_item 0 closes them all.
void close_ahead(SaveRun& r, uint32_t keep_item);

}  // namespace zn::fx
