// The file place on loopback: a host offers one large file; the viewer's place serves it to a
// client over its socket ("list", then "fetch"), and in the same run the viewer saves the same
// offer with zn_fx_save. The ratio of the two times is the place's cost over the engine's own
// save; the goal is at most 1.1.
//
// Not a Google Benchmark: one trial per row, real time. Each path runs twice, alternating, and the
// faster of its two runs counts, so that neither gains from a warm cache alone.
// Usage: place_bench [MiB (256)]
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "desk/place.h"
#include "desk/place_client.h"
#include "endpoint_pair.h"
#include "save_done.h"
#include "platform/thread_executor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double save(benchpair::Pair& pair, uint32_t offer, const std::string& dest) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    Done d;
    const auto t0 = Clock::now();
    if (zn_fx_save(pair.viewer, offer, dest.c_str(), Done::cb, &d) <= 0) return -1;
    std::unique_lock<std::mutex> l(d.mu);
    d.cv.wait(l, [&] { return d.done; });
    return d.code == 1 ? seconds_since(t0) : -1;
}

// A new copy in the place for the offer (its listing is fetched afresh), then its one file.
double fetch(desk::place::Place& place, zn_ep* viewer, uint32_t offer, uint64_t size, const std::string& socket,
             const std::string& to) {
    static uint32_t copies = 0;
    zn_fx_offer_thing thing{ZN_FX_FILE, size, "large.bin"};
    zn_fx_offer_info info{offer, 1, 0, 0, "", 1, &thing};
    place.offer(viewer, info, nullptr, [](std::vector<std::string>) {});
    const uint32_t c = ++copies;
    fs::remove(to);
    bool done = false;
    const auto t0 = Clock::now();
    const std::string request = nlohmann::json{{"op", "fetch"}, {"c", c}, {"k", 0}, {"to", to}}.dump();
    desk::place::ask_place(socket, request, [&](const std::string& line) {
        done = line.rfind("{\"done\":", 0) == 0;
    });
    return done ? seconds_since(t0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    if (sodium_init() < 0) return 1;
    std::string tmpl = (fs::temp_directory_path() / "place_bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const std::string dir = tmpl;
    const std::string file = dir + "/large.bin";
    benchpair::write_bytes(file, mib << 20, 1);

    benchpair::Pair pair(dir);
    platform::ThreadExecutor executor;
    desk::place::PlaceConfig config;
    config.folder = dir + "/place";
    config.fetched = dir + "/place/f";
    config.test_paths = dir + "/place/p";
    desk::place::Place place(config, executor);
    if (!pair.ok() || !place.up()) return 1;
    const zn_fx_thing thing{ZN_FX_FILE, file.c_str(), nullptr, 0, nullptr, nullptr, nullptr};
    const uint32_t offer = zn_fx_offer(pair.host, &thing, 1);
    if (offer == 0) return 1;

    double best_save = -1, best_fetch = -1;
    auto keep = [](double& best, double s) {
        if (s >= 0 && (best < 0 || s < best)) best = s;
    };
    for (int round = 0; round < 2; ++round) {
        keep(best_save, save(pair, offer, dir + "/saved"));
        keep(best_fetch, fetch(place, pair.viewer, offer, mib << 20, config.folder + "/s", config.fetched + "/large.bin"));
    }
    const double mb = static_cast<double>(mib);
    if (best_save < 0 || best_fetch < 0) {
        std::printf("one large file %6.1f MB  save %s  place fetch %s\n", mb, best_save < 0 ? "FAILED" : "ok",
                    best_fetch < 0 ? "FAILED" : "ok");
        fs::remove_all(dir);
        return 1;
    }
    std::printf("one large file %6.1f MB  zn_fx_save %7.3f s (%6.1f MB/s)  place fetch %7.3f s (%6.1f MB/s)  %.2fx\n",
                mb, best_save, mb / best_save, best_fetch, mb / best_fetch, best_fetch / best_save);
    fs::remove_all(dir);
    return 0;
}
