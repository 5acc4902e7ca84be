#pragma once
// Shared pieces of the engine's fuzz targets.
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <utility>

#include "base/clock.h"
#include "ep.h"

// A failed invariant: says which one, then traps so that the fuzzer keeps the input.
#define CHECK(c)                                                  \
    do {                                                          \
        if (!(c)) {                                               \
            std::fprintf(stderr, "check failed: %s\n", #c);       \
            __builtin_trap();                                     \
        }                                                         \
    } while (0)

namespace fuzz {

// Where an endpoint's datagrams go: nowhere, but never longer than a datagram may be.
struct NullNet final : zn::Net {
    void send(const zn::Ip4Addr&, const uint8_t*, size_t len) override { CHECK(len <= 1200); }
};

// An endpoint without socket or thread on the fuzzer's clock, its datagrams going nowhere, its
// state in a temporary folder made once per process.
inline zn_ep* make_endpoint(EndpointConfig cfg, base::ManualClock& clock, NullNet& net) {
    char tmpl[] = "/tmp/zn_fuzz_XXXXXX";
    static std::string dir = mkdtemp(tmpl);
    cfg.state_dir = dir.c_str();
    zn::Deps deps;
    deps.clock = &clock;
    deps.net = &net;
    zn_ep* ep = zn::ep_create(&cfg, nullptr, nullptr, nullptr, std::move(deps));
    CHECK(ep != nullptr);
    return ep;
}

// One endpoint for a whole fuzzing process, with its clock and its datagram sink.
struct World {
    base::ManualClock clock;
    NullNet net;
    zn_ep* ep;
    explicit World(const EndpointConfig& cfg) : ep(make_endpoint(cfg, clock, net)) {}
};

}  // namespace fuzz
