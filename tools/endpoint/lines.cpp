// halvane-endpoint's report lines.
#include "lines.h"

#include <cstdio>

namespace tool {

// Prints one line on stdout for each thing an endpoint reports and holds the interrupt flag shared
// by the tool's modes. Each function flushes after its line, because stdout is fully buffered when
// it goes to a pipe and a reading program would otherwise get the lines late.
std::atomic<bool> g_interrupted{false};

void print_status(uint32_t code, const char* text) {
    std::printf("status %u %s\n", code, text);
    std::fflush(stdout);
}

void print_session(int up) {
    std::printf("session %s\n", up ? "up" : "down");
    std::fflush(stdout);
}

void print_request(const RequestRecord* r) {
    std::printf("request %llu from %llu \"%s\" key %s at %s code %s\n",
                static_cast<unsigned long long>(r->ask_number),
                static_cast<unsigned long long>(r->peer.id), r->peer.name, r->peer.fingerprint,
                r->peer.address, r->peer.sas);
    std::fflush(stdout);
}

void print_gone(uint64_t ask_number, uint32_t code) {
    std::printf("request %llu left with code %u\n", static_cast<unsigned long long>(ask_number),
                code);
    std::fflush(stdout);
}

void print_control(const char* key, const char* value) {
    std::printf("control %s %s\n", key, value);
    std::fflush(stdout);
}

}  // namespace tool
