#pragma once
// A window's pixels read back from an X server (kept apart: X11's macros clash with GoogleTest).
#include <cstdint>
#include <string>
#include <vector>

namespace itest {

// The first w x h pixels of window xid on `display` as BGRX rows, or empty.
std::vector<uint8_t> grab_window(const std::string& display, unsigned long xid, int w, int h);

}  // namespace itest
