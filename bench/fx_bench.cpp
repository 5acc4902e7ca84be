// File transfer on loopback: a host offers one large file, then a folder of many small files, and
// a viewer in the same process saves each; beside each, a plain local copy of the same tree
// measured in the same run, and the ratio of the two times.
//
// Not a Google Benchmark: one trial per row, real time.
// Usage: fx_bench [large file MiB (1024)] [small files (10000)] [small file bytes (4096)]
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "endpoint_pair.h"
#include "save_done.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Dir {
    std::string path;
    std::string sub(const std::string& name) const { return path + "/" + name; }
};

// Seconds for the viewer to save the host's offer of `path` into `dest`; negative on failure.
double engine_save(const std::string& path, uint32_t kind, const std::string& dest, const std::string& dir) {
    benchpair::Pair pair(dir);
    if (!pair.ok()) return -1;
    const zn_fx_thing thing{kind, path.c_str(), nullptr, 0, nullptr, nullptr, nullptr};
    const uint32_t offer = zn_fx_offer(pair.host, &thing, 1);
    Done d;
    const auto t0 = Clock::now();
    if (offer == 0 || zn_fx_save(pair.viewer, offer, dest.c_str(), Done::cb, &d) <= 0) return -1;
    std::unique_lock<std::mutex> l(d.mu);
    d.cv.wait(l, [&] { return d.done; });
    return d.code == 1 ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
}

double local_copy(const std::string& from, const std::string& to) {
    const auto t0 = Clock::now();
    fs::copy(from, to, fs::copy_options::recursive);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void row(const char* what, uint64_t bytes, double copy_s, double save_s) {
    const double mb = static_cast<double>(bytes) / 1048576.0;
    if (save_s < 0) {
        std::printf("%-28s %9.1f MB  local copy %8.3f s  engine save FAILED\n", what, mb, copy_s);
        std::fflush(stdout);
        return;
    }
    std::printf("%-28s %9.1f MB  local copy %8.3f s (%8.1f MB/s)  engine save %8.3f s (%7.1f MB/s)  %.1fx\n", what,
                mb, copy_s, mb / copy_s, save_s, mb / save_s, save_s / copy_s);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t big_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int small = argc > 2 ? std::atoi(argv[2]) : 10000;
    const uint64_t small_bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4096;
    if (sodium_init() < 0) return 1;
    std::string tmpl = (fs::temp_directory_path() / "fx_bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const Dir dir{tmpl};
    fs::create_directories(dir.sub("src/many small"));
    fs::create_directories(dir.sub("copy"));
    fs::create_directories(dir.sub("saved"));
    benchpair::write_bytes(dir.sub("src/large.bin"), big_mib << 20, 1);
    for (int i = 0; i < small; ++i) {
        benchpair::write_bytes(dir.sub("src/many small/file " + std::to_string(i)), small_bytes, static_cast<uint32_t>(i + 2));
    }

    double copy_s = local_copy(dir.sub("src/large.bin"), dir.sub("copy/large.bin"));
    double save_s = engine_save(dir.sub("src/large.bin"), ZN_FX_FILE, dir.sub("saved"), dir.sub("ep1"));
    row("one large file", big_mib << 20, copy_s, save_s);

    copy_s = local_copy(dir.sub("src/many small"), dir.sub("copy/many small"));
    save_s = engine_save(dir.sub("src/many small"), ZN_FX_FOLDER, dir.sub("saved"), dir.sub("ep2"));
    row((std::to_string(small) + " small files").c_str(), static_cast<uint64_t>(small) * small_bytes, copy_s, save_s);
    fs::remove_all(dir.path);
    return 0;
}
