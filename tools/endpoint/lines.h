#pragma once
// The lines halvane-endpoint prints for what its endpoint (or host context) reports, shared by the
// bare endpoint and the host context modes.
#include <atomic>
#include <cstdint>

#include "zn/zn.h"

namespace tool {

// Set by SIGINT and SIGTERM.
extern std::atomic<bool> g_interrupted;

void print_status(uint32_t code, const char* text);
void print_session(int up);
void print_request(const RequestRecord* r);
void print_gone(uint64_t ask_number, uint32_t code);
void print_control(const char* key, const char* value);

}  // namespace tool
