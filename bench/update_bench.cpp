// The update download: a 64 MiB archive from the update stand-in's routes on loopback, fetched and
// verified into the ready slot, against a bare libcurl GET of the same URL into a discarding
// callback in the same run; and the peak memory the download adds.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <httplib.h>

#include "app/updates/updater.h"
#include "base/base64.h"
#include "routes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
// 64u << 20 is 67,108,864 bytes, a multiple of 8, so filling the archive in 8-byte words
// (8,388,608 of them) gives exactly this size.
constexpr size_t kArchiveBytes = 64u << 20;

// Takes the number after "field:" in KiB. std::stol skips the padding before the digits and stops
// at the unit after them; a missing field gives -1.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double seconds_of(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// libcurl takes any count other than the bytes it delivered as a write error and ends the
// transfer, so the full n is returned.
size_t discard(char*, size_t, size_t n, void*) {
    return n;
}

}  // namespace

int main() {
    test_support::TempDir dir{"halvane-update-bench"};
    const fs::path release = fs::path(dir.path()) / "releases" / "beta" / "2.0.0";
    fs::create_directories(release);
    const fs::path archive = release / "linux-x86_64.tar.gz";
    {
        // The fixed seed gives the same archive bytes on every run, and random bytes leave nothing
        // for compression to shorten.
        std::mt19937_64 gen(7);
        std::ofstream out(archive, std::ios::binary);
        for (size_t i = 0; i < kArchiveBytes / 8; ++i) {
            const uint64_t v = gen();
            out.write(reinterpret_cast<const char*>(&v), 8);
        }
    }
    // -W makes a key without a password, so signing can run unattended. The && passes on a failure
    // of either step as a non-zero status.
    const std::string key = dir.path() + "/k";
    const std::string sign = "minisign -G -W -p " + key + ".pub -s " + key + ".sec >/dev/null 2>&1 && "
                             "minisign -S -s " + key + ".sec -m " + archive.string() +
                             " -t 'timestamp:1\tfile:a\tversion:2.0.0' >/dev/null 2>&1";
    if (std::system(sign.c_str()) != 0) {
        std::fprintf(stderr, "update_bench: the minisign program is needed\n");
        return 1;
    }

    httplib::Server server;
    updsvc::Releases releases(dir.path() + "/releases");
    // The port is chosen at bind time and the routes' base URL contains it, so binding comes
    // before mounting and serving.
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    updsvc::mount(server, releases, {{}, [base] { return base; }, {}, {}});
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    updates::Settings s;
    s.base = base;
    const std::string pub = slurp(key + ".pub");
    // The setting carries the whole .pub file in base64, its comment line included, not just the
    // key line.
    s.pubkey = base::to_base64({reinterpret_cast<const uint8_t*>(pub.data()), pub.size()});
    s.data_dir = dir.path() + "/data";
    s.version = "1.0.59";
    s.root = dir.path();
    s.program_folder_writable = true;
    app::Updates u;
    if (!updates::check(u, s, "beta").ok() || !u.pending) {
        std::fprintf(stderr, "update_bench: no offer\n");
        return 1;
    }
    const std::string url = u.pending->url;

    // The bare GET first, so that both read the archive from the page cache.
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    double bare_s = 1e9, ours_s = 1e9, peak_mib = 0;
    for (int round = 0; round < 3; ++round) {
        bare_s = std::min(bare_s, seconds_of([&] { curl_easy_perform(h); }));
    }
    curl_easy_cleanup(h);
    for (int round = 0; round < 3; ++round) {
        {
            // Emptying the slot makes each round start without the archive that the previous round
            // left ready.
            std::lock_guard hold(u.ready_mutex);
            u.ready.reset();
        }
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        // Writing 5 to clear_refs has just reset VmHWM to the current resident size, so VmHWM
        // minus this value is the growth of this round alone. From 20480 KiB to a peak of 28672
        // KiB is 8.0 MiB. The server runs in this process, so its memory counts too.
        const long before = status_kib("VmRSS");
        bool ok = false;
        ours_s = std::min(ours_s, seconds_of([&] { ok = updates::download(u, s, [](updates::Progress) {}).ok(); }));
        if (!ok) {
            std::fprintf(stderr, "update_bench: the download failed\n");
            return 1;
        }
        peak_mib = std::max(peak_mib, static_cast<double>(status_kib("VmHWM") - before) / 1024.0);
    }
    // stop() makes listen_after_bind return; without it the join would wait forever.
    server.stop();
    serving.join();
    // With a best time of 0.25 s against 0.20 s bare, this prints 256 and 320 MiB/s and a ratio of
    // 0.80; below 1 means slower than bare.
    const double mib = static_cast<double>(kArchiveBytes) / (1 << 20);
    std::printf("update_download mib_s=%.0f bare_mib_s=%.0f ratio=%.2f\n", mib / ours_s, mib / bare_s,
                bare_s / ours_s);
    std::printf("peak_rss_growth_mib=%.1f\n", peak_mib);
    return 0;
}
