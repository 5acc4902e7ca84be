// The incoming road under a storm of requests: the binding's host in ask mode on loopback, viewers
// of this process with a fresh identity per request (unticketed, ticketed, a key the host lacks,
// misshaped tickets, blocked viewers), and a thread that presents and declines each head. The same
// storm against a bare endpoint with trivial callbacks gives the engine thread's baseline.
//
//   incoming_bench [N=1000] [S=60]   N requests, at most 64 at once, within S seconds
#include <fcntl.h>
#include <pthread.h>
#include <sodium.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_engine/fake_app.h"
#include "app_engine/recording_shell.h"
#include "app_engine/ticket_signer.h"
#include "base/hex.h"
#include "desk/host_platform.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/chime.h"
#include "engine/incoming/shown.h"
#include "engine/native/host_start.h"
#include "engine/native/locked.h"
#include "engine/native/services.h"
#include "ep.h"
#include "handshake.h"
#include "status_texts.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
// Also the number of worker threads in run_storm: each worker drives one viewer at a time, which
// is what keeps the limit.
constexpr size_t kAtOnce = 64;
constexpr uint64_t kHostNumber = 123456789;
constexpr const char* kPassword = "bench password";

// run_storm casts i % kKinds to this type, so the values must run from 0 without gaps and kKinds
// must equal their number.
enum class Kind { unticketed, ticketed, unknown_key, misshaped, blocked };
constexpr size_t kKinds = 5;

// Returns the number after the field's name, or -1 when the field is absent. atol skips the blanks
// before the number and stops at a unit, so "VmRSS:   5120 kB" gives 5120.
long proc_status(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

// CPU time of the endpoint's engine thread.
double thread_cpu_s(zn_ep* ep) {
    // The clock belongs to another thread, reached through its native handle, so that thread must
    // not have been joined yet. Callers take the difference of two readings around a storm.
    clockid_t id;
    if (pthread_getcpuclockid(ep->thread.native_handle(), &id) != 0) return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Takes seconds and returns milliseconds. The samples come by value because they are sorted here.
// 1000 samples give index 990; an empty set gives 0.
double p99_ms(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1e3;
}

// One viewer of the storm: its endpoint and how its attempt ended (6 session, 7 ended).
struct Viewer {
    // 0 means no ending yet. The worker polls this field while the endpoint's status callback
    // stores it, hence the atomic.
    std::atomic<uint32_t> end{0};
    char reason[96] = {};  // the ending status's text, written before end
    zn_ep* ep = nullptr;
};

// The endpoint's callback keeps v as its user pointer, so v must stay at its address until the
// endpoint has been stopped. Callers stop it before their Viewer leaves scope.
zn_ep* start_viewer(const std::string& dir, Viewer* v) {
    EndpointConfig c{};
    c.role = ZN_ROLE_VIEWER;
    c.state_dir = dir.c_str();
    c.name = "bench viewer";
    c.user = v;
    c.on_status = [](void* user, uint32_t code, const char* text) {
        auto* seen = static_cast<Viewer*>(user);
        // Other status codes are progress on the way and must not end the worker's wait.
        if (code != 6 && code != 7) return;
        // The text goes in before end is stored, so a thread that reads 7 from end also sees the
        // complete reason. Longer texts are cut to 95 characters.
        std::snprintf(seen->reason, sizeof seen->reason, "%s", text != nullptr ? text : "");
        seen->end.store(code);
    };
    return zn_ep_start(&c);
}

// Starts an attempt at the host's port, as a rendezvous answer would leave it.
void dial(zn_ep* ep, uint16_t port, const char* password, const std::vector<uint8_t>& auth) {
    {
        // The attempt is filled in under the endpoint's lock in one go, so that another thread
        // taking that lock cannot find it half set.
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        // When the attempt cannot begin, nothing is dialled and end stays 0, so the caller's wait
        // runs to its time limit.
        if (zn::viewer_begin(ep, password, ep->now()) != 0) return;
        zn::Attempt& at = ep->attempt;
        // Cut to the attempt's fixed buffer, so that no length of ticket can write past it.
        const size_t n = std::min(auth.size(), sizeof at.auth_info);
        std::copy_n(auth.begin(), n, at.auth_info);
        at.auth_info_len = n;
        // The session is put straight into the state after a hello, with the host's loopback port
        // as its single candidate, so no rendezvous is needed.
        ep->sess.state = zn::kHelloSent;
        ep->sess.cands[0] = zn::Ip4Addr{0x7f000001, port};
        ep->sess.n_cands = 1;
        at.start_us = ep->now();
        at.last_send_us = 0;
    }
    // Wakes the endpoint after the lock is released, so the woken thread does not have to wait for
    // this one.
    zn::ep_wake(ep);
}

// What a host under test offers the storm.
struct Target {
    // Set from the port a running host has bound; the storm's viewers dial it directly.
    uint16_t port = 0;
    // Makes a viewer of that kind ready (its ticket, or its block) before it dials.
    std::function<std::vector<uint8_t>(zn_ep*, Kind)> prepare;
};

using Key = std::array<uint8_t, 32>;

struct StormCounts {
    // Request numbers handed out, which is the divisor for CPU per request.
    size_t dialled = 0;
    size_t sessions = 0;
    size_t ended = 0;
    size_t unfinished = 0;                  // still waiting when their time ran out
    std::map<std::string, size_t> reasons;  // of the attempts that ended
};

// Workers draw request numbers from one shared counter until n or the deadline is reached. Each
// request gets a viewer of its own, which is prepared, dialled, watched until it ends or its time
// is up, and stopped before the worker draws the next number.
StormCounts run_storm(const Target& target, size_t n, Clock::time_point until, const std::string& dir) {
    std::atomic<size_t> next{0}, sessions{0}, ended{0}, unfinished{0};
    std::mutex reasons_lock;
    std::map<std::string, size_t> reasons;
    std::vector<std::thread> workers;
    for (size_t w = 0; w < kAtOnce; ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < n && Clock::now() < until; i = next++) {
                Viewer v;
                // A state directory per request number gives every viewer its own identity, so the
                // host cannot take two requests for one peer.
                v.ep = start_viewer(dir + "/v" + std::to_string(i), &v);
                if (v.ep == nullptr) continue;
                // The kinds take turns by request number: request 7 has 7 % 5 = 2, an unknown_key
                // viewer, and request 9 a blocked one.
                const auto kind = static_cast<Kind>(i % kKinds);
                // prepare runs before dial does its work because it is an argument of it, so a
                // blocked viewer is on the host's list before its first hello.
                dial(v.ep, target.port, nullptr, target.prepare(v.ep, kind));
                // A blocked viewer hears nothing: it is let go sooner.
                const auto limit =
                    Clock::now() +
                    (kind == Kind::blocked ? std::chrono::seconds(2) : std::chrono::seconds(15));
                // The storm's deadline also cuts short the viewers still waiting, so the workers
                // finish soon after it.
                while (v.end.load() == 0 && Clock::now() < std::min(limit, until)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // Read once, so that the counter chosen below and the reason noted for it rest on
                // the same value even if the status changes meanwhile.
                const uint32_t end = v.end.load();
                (end == 6 ? sessions : end == 7 ? ended : unfinished)++;
                if (end == 7) {
                    std::lock_guard hold(reasons_lock);
                    ++reasons[v.reason];
                }
                // Ends the callbacks into v, which is destroyed at the end of this pass.
                zn_ep_stop_checked(v.ep);
            }
        });
    }
    for (auto& t : workers) t.join();
    // Each worker draws one number too many before it leaves: 1000 requests and 64 workers can
    // bring next to 1064, so it is cut back to n.
    return {std::min(next.load(), n), sessions.load(), ended.load(), unfinished.load(),
            std::move(reasons)};
}

std::vector<uint8_t> random_bytes(size_t n) {
    std::vector<uint8_t> b(n);
    randombytes_buf(b.data(), b.size());
    return b;
}

std::array<uint8_t, 32> key_of(zn_ep* ep) {
    std::array<uint8_t, 32> k{};
    zn_ep_identity_public(ep, k.data());
    return k;
}

// Signs a ticket bound to this viewer's key and the host's number. The signer alone decides
// whether the host can check it: its key id goes into kid, and the host is given only one of the
// two signers' keys.
std::vector<uint8_t> ticket(zn_ep* viewer, const apptest::TicketSigner& signer) {
    engine::host_ticket::Fields f;
    f.kid = engine::host_ticket::key_id(signer.pk);
    randombytes_buf(f.nonce.data(), f.nonce.size());
    f.host_id = kHostNumber;
    f.viewer_pk = key_of(viewer);
    f.age_days = 10;
    f.name = "bench_account";
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    // Valid from a minute ago for an hour ahead, so that a storm of the default length ends well
    // within it.
    f.not_before = now - 60;
    f.not_after = now + 3600;
    return engine::host_ticket::make(f, signer.sk);
}

std::string fingerprint(const Key& key) {
    char text[16] = {};
    zn_fingerprint(key.data(), text);
    // strnlen bounds the length by the array, so a text that fills all 16 bytes needs no
    // terminator.
    return std::string(text, strnlen(text, sizeof text));
}

// The binding's host on the real endpoint, taking unannounced hellos, its guard counted.
class BindingHost {
  public:
    // The initialisers follow the members' declaration order, which matters: binding and shell
    // refer to members built before them. After construction ok tells whether the host runs;
    // shared and ep are null otherwise.
    explicit BindingHost(const std::string& dir)
        : app(apptest::folders_under(dir)),
          engine(base::SystemClock::instance()),
          services(std::make_shared<engine::Services>()),
          binding{app, engine, services},
          shell(std::make_shared<apptest::RecordingShell>(app)) {
        executor = std::make_shared<platform::ThreadExecutor>();
        // The factory captures this object and is installed process-wide, so the destructor has to
        // take it out again.
        desk::set_platform_factory([this] {
            desk::HostPlatform p =
                desk::headless_host_platform(executor, [](platform::Job job) { job(); });
            p.endpoint.start = [this](const EndpointConfig* cfg, const RequestQueueConfig* queue,
                                      zn_admission_fn admission, void* user) {
                // The given configuration is const, so a copy carries the one change that admits
                // hellos nobody announced.
                EndpointConfig c = *cfg;
                c.accept_unannounced = 1;
                // The real guard is kept before the endpoint starts, since a request may reach the
                // counting guard as soon as it runs.
                real_guard = admission;
                real_guard_user = user;
                // The counting guard takes the real one's place, with this object as its user
                // pointer.
                return zn_ep_start_queue_guarded(&c, queue, guard, this);
            };
            p.endpoint.stop = [](zn_ep* e) { return zn_ep_stop_checked(e); };
            return p;
        });
        // An empty player, so that queued requests make no sound during the run.
        engine::incoming::set_chime_player([](std::span<const uint8_t>) {});
        engine::incoming::set_shell(shell);
        const std::string folder = dir + "/host";
        std::filesystem::create_directories(folder);
        // Held to the end of the constructor, so the host's shared state and handle are read under
        // the same lock it was launched with.
        auto slot = engine.host.lock();
        ok = static_cast<bool>(engine::launch_host(binding, *slot, folder, {},
                                                   engine::SecretText(kPassword), nullptr));
        if (!ok) return;
        shared = (*slot)->shared;
        ep = zh_ep((*slot)->handle);
        // The same number the tickets carry as host_id, so that they name this host.
        shared->inner.lock()->address = std::to_string(kHostNumber);
    }
    // The host stops first: until then its threads may call the guard in this object, the shell or
    // the chime player. Only afterwards are those process-wide hooks cleared.
    ~BindingHost() {
        engine::stop_host(engine);
        engine::incoming::set_shell(nullptr);
        engine::incoming::set_chime_player(nullptr);
        desk::set_platform_factory(nullptr);
    }

    // Returns a copy made under the state lock, so the caller compares and answers it without
    // holding that lock.
    std::optional<std::string> head() { return shared->inner.lock()->head_req; }

    apptest::FakeApp app;
    engine::Engine engine;
    std::shared_ptr<engine::Services> services;
    engine::Binding binding;
    std::shared_ptr<apptest::RecordingShell> shell;
    std::shared_ptr<platform::ThreadExecutor> executor;
    // Borrowed from the running host, like ep; neither may be used once the destructor has stopped
    // it.
    engine::HostShared* shared = nullptr;
    zn_ep* ep = nullptr;
    bool ok = false;
    // Counts every request that reached the guard, whatever the verdict; atomic because main reads
    // it from another thread.
    std::atomic<size_t> guarded{0};
    zn_admission_fn real_guard = nullptr;
    void* real_guard_user = nullptr;
    // Guards blocks, which grows by one entry per blocked viewer and is handed to the host as a
    // whole list each time.
    std::mutex blocks_lock;
    std::vector<engine::blocked::Block> blocks;

  private:
    // Static because the endpoint takes a plain function pointer; the object comes back through
    // user. It counts and passes the real verdict on unchanged.
    static int guard(void* user, const PeerInfo* peer) {
        auto* h = static_cast<BindingHost*>(user);
        ++h->guarded;
        return h->real_guard(h->real_guard_user, peer);
    }
};

// One timed call: its wall time and where it went.
struct Split {
    // All times here are in seconds; the printing functions convert them.
    double wall = 0, cpu = 0, queued = 0;  // queued: runnable but not running
    double host_slot = 0, host_state = 0;  // waiting for the engine's host lock, the host state lock
    double other_lock = 0;                 // waiting for any other lock of the engine's
    // When the longest wait for the host state lock ended: the hold released last before it is
    // the one it waited behind.
    std::optional<Clock::time_point> state_taken;
    double longest_state_wait = 0;
};

struct Timings {
    std::vector<Split> answer, status;
};

// This thread's time spent runnable but not running, from the scheduler's own account, in s.
class RunQueue {
  public:
    // Opens the account of the thread that constructs it, so it has to be created on the thread
    // that is to be measured, as poll does.
    RunQueue() {
        const std::string path = "/proc/self/task/" + std::to_string(gettid()) + "/schedstat";
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~RunQueue() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice.
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;
    double waited_s() const {
        char text[128] = {};
        // Reading at offset 0 gives fresh figures from the one open file, which keeps a sample
        // cheap. The spare byte leaves the text terminated. Without a readable account the result
        // is 0.
        if (fd_ < 0 || pread(fd_, text, sizeof text - 1, 0) <= 0) return 0;
        unsigned long long running = 0, waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
        // The second figure is the waiting time in nanoseconds: 2500000 gives 0.0025 s.
        return static_cast<double>(waiting) * 1e-9;
    }

  private:
    int fd_ = -1;
};

double own_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Calls engine_answer on a request that is gone and reads the status, every 5 ms until stop. On
// a busy machine the first call after the sleep also carries the scheduler's late wake-up, so the
// two take turns at going first and each p99 holds as much of it as the other's.
void poll(BindingHost& host, std::atomic<bool>& stop, Timings& out) {
    const nlohmann::json stale = {
        {"req", "q-gone-1"}, {"accept", false}, {"perms", nlohmann::json::array()}};
    // The address of the value a lock guards serves as that lock's identity. Both guards are
    // temporaries, released at the end of their statements; the pointers are compared later and
    // not read through.
    const void* host_slot = &*host.engine.host.lock();
    const void* host_state = &*host.shared->inner.lock();
    const RunQueue run_queue;
    // Runs one call with this thread's lock waits being recorded, then sorts the waits by lock and
    // stores the split.
    const auto timed = [&](std::vector<Split>& into, const auto& call) {
        engine::LockWaits waits;
        engine::LockWaits::current = &waits;
        // The wall clock is read innermost, so that the readings of the other two counters do not
        // lengthen the wall time.
        const double q0 = run_queue.waited_s(), c0 = own_cpu_s();
        const auto t0 = Clock::now();
        call();
        const auto t1 = Clock::now();
        const double c1 = own_cpu_s(), q1 = run_queue.waited_s();
        // waits lives on this stack frame, so the recorder must let go of it before the lambda
        // returns.
        engine::LockWaits::current = nullptr;
        Split s;
        s.wall = std::chrono::duration<double>(t1 - t0).count();
        s.cpu = c1 - c0;
        s.queued = q1 - q0;
        for (const auto& w : waits.waited) {
            const double waited = std::chrono::duration<double>(w.waited).count();
            (w.value == host_slot ? s.host_slot : w.value == host_state ? s.host_state : s.other_lock) +=
                waited;
            // Only the longest wait for the state lock keeps its end time; print_holds uses it to
            // find the hold that was in the way.
            if (w.value == host_state && waited > s.longest_state_wait) {
                s.longest_state_wait = waited;
                s.state_taken = w.taken;
            }
        }
        into.push_back(s);
    };
    const auto answer = [&] { (void)engine::incoming::engine_answer(host.engine, stale); };
    const auto status = [&] { (void)host.shared->status(); };
    // The flag flips each round: answer then status, next round status then answer. Both calls
    // therefore get one sample per round.
    for (bool answer_first = true; !stop.load(); answer_first = !answer_first) {
        if (answer_first) timed(out.answer, answer);
        timed(out.status, status);
        if (!answer_first) timed(out.answer, answer);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The p99 of a call idle and in the storm, then where the storm's slowest 1 % went: lock waits
// (a woken waiter's own queueing included), the rest of the time runnable but not running, CPU.
void print_p99(const char* name, const std::vector<Split>& idle, const std::vector<Split>& busy) {
    const auto walls = [](const std::vector<Split>& splits) {
        std::vector<double> w;
        for (const Split& s : splits) w.push_back(s.wall);
        return w;
    };
    const double p0 = p99_ms(walls(idle)), p1 = p99_ms(walls(busy));
    const auto p50 = [&](const std::vector<Split>& splits) {
        auto w = walls(splits);
        if (w.empty()) return 0.0;
        std::sort(w.begin(), w.end());
        return w[w.size() / 2] * 1e3;
    };
    // A ratio of 0 stands for an idle p99 of 0, as an empty idle series gives.
    std::printf("%s p99: idle %.3f ms, storm %.3f ms, ratio %.2f (goal <= 2); p50 idle %.3f ms, storm %.3f ms\n",
                name, p0, p1, p0 > 0 ? p1 / p0 : 0, p50(idle), p50(busy));
    Split sum;
    size_t n = 0;
    for (const Split& s : busy) {
        // Both sides are the same seconds times 1e3, so the p99 sample itself passes. 1000 calls
        // with distinct times keep the ten at index 990 and above.
        if (s.wall * 1e3 < p1) continue;
        ++n;
        sum.wall += s.wall;
        sum.cpu += s.cpu;
        sum.queued += s.queued;
        sum.host_slot += s.host_slot;
        sum.host_state += s.host_state;
        sum.other_lock += s.other_lock;
    }
    // Reached with 0 only when there were no samples; it keeps the means from dividing by zero.
    if (n == 0) return;
    const auto ms = [n](double total) { return total * 1e3 / static_cast<double>(n); };
    const double locks = sum.host_slot + sum.host_state + sum.other_lock;
    std::printf(
        "  slowest 1%% in the storm (%zu calls, mean %.3f ms): lock wait %.3f ms (host slot %.3f, "
        "host state %.3f, other %.3f), run queue %.3f ms, cpu %.3f ms, rest %.3f ms\n",
        n, ms(sum.wall), ms(locks), ms(sum.host_slot), ms(sum.host_state), ms(sum.other_lock),
        ms(sum.queued), ms(sum.cpu), ms(sum.wall - locks - sum.queued - sum.cpu));
}

// A lock site as file:line and the function.
std::string site_name(const engine::LockSite& at) {
    std::string file = at.file;
    // Drops the path before the last "/src/" and keeps "src/" itself: "/home/x/src/engine/a.cpp"
    // becomes "src/engine/a.cpp". A path without it stays whole.
    if (const size_t src = file.rfind("/src/"); src != std::string::npos) file = file.substr(src + 1);
    return file + ":" + std::to_string(at.line) + " " + at.function;
}

// The holds of the host state lock during the storm by site, longest first, and which holds the
// storm's slowest 1 % of calls waited behind (the hold released last before each one's wait ended).
void print_holds(engine::LockHolds& timed, const void* host_state,
                 const std::vector<const std::vector<Split>*>& calls) {
    std::vector<engine::LockHolds::Hold> holds;
    {
        // The matching holds are copied out under the recorder's lock, so sorting and printing do
        // not keep it from threads that still record.
        std::lock_guard keep(timed.lock);
        for (const auto& h : timed.holds) {
            if (h.value == host_state) holds.push_back(h);
        }
    }
    // Sorted by release time for the binary search further down, which needs that order.
    std::sort(holds.begin(), holds.end(),
              [](const auto& a, const auto& b) { return a.released < b.released; });
    std::map<std::string, std::vector<double>> by_site;
    double total = 0;
    for (const auto& h : holds) {
        const double us = std::chrono::duration<double, std::micro>(h.held).count();
        by_site[site_name(h.at)].push_back(us);
        total += us;
    }
    std::vector<std::pair<std::string, std::vector<double>>> sites(by_site.begin(), by_site.end());
    // Each site's times are sorted before the sites are, because the next sort reads back() as the
    // longest hold. No list is empty, as a site enters the map with its first hold.
    for (auto& [site, us] : sites) std::sort(us.begin(), us.end());
    std::sort(sites.begin(), sites.end(),
              [](const auto& a, const auto& b) { return a.second.back() > b.second.back(); });
    std::printf("host state lock held in the storm: %zu holds, %.1f ms in all; by site, longest first:\n",
                holds.size(), total * 1e-3);
    for (size_t i = 0; i < sites.size() && i < 12; ++i) {
        const auto& us = sites[i].second;
        double sum = 0;
        for (double u : us) sum += u;
        std::printf("  %6zu holds, p50 %7.1f us, p99 %7.1f us, max %8.1f us, %7.2f ms in all: %s\n",
                    us.size(), us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)],
                    us.back(), sum * 1e-3, sites[i].first.c_str());
    }
    std::map<std::string, size_t> behind;
    size_t slow = 0;
    for (const auto* splits : calls) {
        std::vector<double> walls;
        for (const Split& s : *splits) walls.push_back(s.wall);
        // Each kind of call has its own threshold, so the slower kind does not crowd out the
        // other's slowest calls.
        const double p99 = p99_ms(walls);
        for (const Split& s : *splits) {
            // A slow call that never waited for the state lock has no hold to blame and is left
            // out of the count.
            if (s.wall * 1e3 < p99 || !s.state_taken) continue;
            ++slow;
            // Finds the first hold released after the wait ended; the one before it is the
            // culprit. With releases at 10, 20 and 30 and a wait ended at 25 the search stops at
            // 30, and the hold released at 20 is counted.
            const auto it = std::upper_bound(
                holds.begin(), holds.end(), *s.state_taken,
                [](Clock::time_point t, const auto& h) { return t < h.released; });
            // At the first element there is no earlier release to name, and std::prev would step
            // outside the list.
            behind[it == holds.begin() ? std::string("(no hold found)") : site_name(std::prev(it)->at)]++;
        }
    }
    std::printf("the slowest 1 %% that waited for the host state lock (%zu calls) waited behind:\n", slow);
    for (const auto& [site, count] : behind) std::printf("  %zu: %s\n", count, site.c_str());
}

// Presents each new head and declines it.
size_t answer_heads(BindingHost& host, std::atomic<bool>& stop) {
    size_t answered = 0;
    std::string last;
    while (!stop.load()) {
        const auto req = host.head();
        // An answered request may still be at the head on the next look; remembering it keeps it
        // from being presented and counted twice.
        if (!req || *req == last) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        last = *req;
        (void)engine::incoming::request_shown(host.engine, *req, host.shell->revision());
        // The request has been reported as shown at the shell's current revision just before, the
        // order in which a user would meet it. A decline grants nothing, hence the empty
        // permissions.
        const auto r = engine::incoming::engine_answer(
            host.engine, {{"req", *req}, {"accept", false}, {"perms", nlohmann::json::array()}});
        // Only answers the engine accepted count, so this can be lower than the number of heads
        // seen.
        if (r) ++answered;
    }
    return answered;
}

// A bare host endpoint whose callbacks ask, note the requests and decline the oldest.
class BareHost {
  public:
    // Starts the endpoint with no guard, so the baseline does no admission work of its own. ep
    // stays null when the start fails, which main checks before using it.
    explicit BareHost(const std::string& dir) : dir_(dir + "/bare") {
        std::filesystem::create_directories(dir_);
        EndpointConfig c{};
        c.role = ZN_ROLE_HOST;
        c.state_dir = dir_.c_str();
        c.name = "bare";
        c.allow_requests = 1;
        c.accept_unannounced = 1;
        RequestQueueConfig q{};
        q.size = sizeof q;
        q.slots = 4;
        q.user = this;
        // Runs on the engine thread, so it only notes the number and leaves the answer to
        // decline_all on another thread.
        q.on_incoming = [](void* user, const RequestRecord* r) {
            auto* h = static_cast<BareHost*>(user);
            std::lock_guard hold(h->lock);
            h->asked.push_back(r->ask_number);
            return -1;
        };
        q.on_gone = [](void*, uint64_t, uint32_t) {};
        ep = zn_ep_start_queue_guarded(&c, &q, nullptr, nullptr);
    }
    // The callbacks use this object's lock and queue, so the endpoint stops before the members are
    // destroyed.
    ~BareHost() {
        if (ep) zn_ep_stop_checked(ep);
    }
    void decline_all(std::atomic<bool>& stop) {
        while (!stop.load()) {
            std::optional<uint64_t> ask;
            {
                // The lock covers only the removal from the queue. Answering under it would take
                // the endpoint's lock second, while the callbacks take the two in the opposite
                // order, and the threads could deadlock.
                std::lock_guard hold(lock);
                if (!asked.empty()) {
                    ask = asked.front();
                    asked.pop_front();
                }
            }
            if (ask) {
                zn_ep_answer_request(ep, *ask, 0, nullptr, nullptr, nullptr);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    zn_ep* ep = nullptr;
    std::mutex lock;
    std::deque<uint64_t> asked;
    // Separate from lock so that blocking a viewer, which calls into the endpoint, never holds the
    // lock the callbacks need.
    std::mutex blocks_lock;
    std::vector<std::array<uint8_t, 32>> blocked;

  private:
    std::string dir_;
};

// Makes a viewer's authentication bytes for its kind and returns them for dial. Three kinds lead
// to bytes; unticketed and blocked viewers send none, and a blocked one is put on the host's list
// through block first.
std::vector<uint8_t> prepared(Kind kind, zn_ep* viewer, const apptest::TicketSigner& held,
                              const apptest::TicketSigner& unknown,
                              const std::function<void(const Key&)>& block) {
    switch (kind) {
        case Kind::unticketed:
            return {};
        case Kind::ticketed:
            return ticket(viewer, held);
        case Kind::unknown_key:
            return ticket(viewer, unknown);
        case Kind::misshaped:
            // The uniform draw gives 0 to 254, so the length is 1 to 255 and never 0, which would
            // make the viewer an unticketed one.
            return random_bytes(1 + randombytes_uniform(255));
        case Kind::blocked:
            block(key_of(viewer));
            return {};
    }
    return {};
}

// A line-at-a-time channel over a stream socket.
class Lines {
  public:
    explicit Lines(int fd) : fd_(fd) {}
    // Serves a complete line from the buffer before reading more: after "ok\nend\n" arrives in one
    // read, the first call returns "ok" and the next "end" without touching the socket. False
    // means the channel closed or failed; an unfinished last line is dropped.
    bool read(std::string& line) {
        for (;;) {
            const size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return true;
            }
            char bytes[4096];
            const ssize_t got = ::read(fd_, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buffered_.append(bytes, static_cast<size_t>(got));
        }
    }
    void write(const std::string& line) {
        const std::string out = line + "\n";
        // A stream socket may take only part of the text, so the rest is offered again from where
        // it stopped. An error ends the write quietly; the caller learns of a closed channel from
        // its next read.
        for (size_t done = 0; done < out.size();) {
            const ssize_t put = ::write(fd_, out.data() + done, out.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return;
            done += static_cast<size_t>(put);
        }
    }

  private:
    int fd_;
    std::string buffered_;
};

// Writes runs as ranges: 0, 1, 2, 5 becomes "0-2,5". It expects ascending numbers, which the scan
// in Senders yields.
std::string cpu_list(const std::vector<int>& cpus) {
    std::string out;
    for (size_t i = 0; i < cpus.size();) {
        size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!out.empty()) out += ",";
        out += std::to_string(cpus[i]);
        if (j > i) out += "-" + std::to_string(cpus[j]);
        i = j + 1;
    }
    return out;
}

// Applies to the calling thread, and threads it starts later inherit it, so it has to come before
// any are started.
void pin(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    (void)sched_setaffinity(0, sizeof set, &set);
}

// The storm's viewers, in a child process forked before the bench starts a thread: the senders
// of a real storm are other computers, and a thousand viewer endpoints in the host's own process
// would queue the host's threads behind theirs. Given four cpus or more, the child takes the upper
// half of them and the host the lower. The child asks the parent for each viewer it blocks.
class Senders {
  public:
    // Splits the cpus, then forks. The child goes into serve and does not return from it; the
    // parent keeps one end of the socket pair. If the pair or the fork fails, fd_ stays -1 and ok
    // is false.
    Senders(const apptest::TicketSigner& held, const apptest::TicketSigner& unknown) {
        cpu_set_t given;
        CPU_ZERO(&given);
        std::vector<int> cpus;
        if (sched_getaffinity(0, sizeof given, &given) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c) {
                if (CPU_ISSET(c, &given)) cpus.push_back(c);
            }
        }
        std::vector<int> host = cpus, senders = cpus;
        // Eight cpus give the host the first four and the senders the last four; with five the
        // host gets two and the senders three.
        if (cpus.size() >= 4) {
            host.assign(cpus.begin(), cpus.begin() + static_cast<long>(cpus.size() / 2));
            senders.assign(cpus.begin() + static_cast<long>(cpus.size() / 2), cpus.end());
            where = "a child process on cpus " + cpu_list(senders) + ", the host on cpus " +
                    cpu_list(host);
        } else {
            where = "a child process on the host's cpus " + cpu_list(cpus) +
                    " (fewer than 4 given, none set apart)";
        }
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        // Output still buffered would be copied into the child by the fork, so it is written out
        // first.
        std::fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            // The child must not keep the parent's end open, or it would see no end of file when
            // the parent closes it.
            close(ends[0]);
            pin(senders);
            serve(ends[1], held, unknown);
        }
        // Likewise the parent drops the child's end, so that a child that dies shows up as end of
        // file in storm.
        close(ends[1]);
        if (child_ < 0) {
            close(ends[0]);
            return;
        }
        fd_ = ends[0];
        // Pinned after the fork, so the child does not start out with the host's cpus.
        pin(host);
    }
    // Closing comes first: the end of file takes the child out of its loop, and only then can the
    // wait for it finish. The other order would wait for a child that is waiting for a command.
    ~Senders() {
        if (fd_ >= 0) close(fd_);
        if (child_ > 0) (void)waitpid(child_, nullptr, 0);
    }
    Senders(const Senders&) = delete;
    Senders& operator=(const Senders&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Runs a storm at the port from the child, blocking each viewer the child asks for.
    StormCounts storm(uint16_t port, size_t n, uint64_t seconds, const std::string& dir,
                      const std::function<void(const Key&)>& block) {
        Lines lines(fd_);
        // The directory goes last because it is read as the rest of the line and may contain
        // spaces.
        lines.write("storm " + std::to_string(port) + " " + std::to_string(n) + " " +
                    std::to_string(seconds) + " " + dir);
        StormCounts counts;
        std::string line;
        // The storm is over at "end". If the channel closes earlier, what has been counted so far
        // is returned.
        while (lines.read(line) && line != "end") {
            Key key{};
            size_t count = 0;
            int used = 0;
            if (line.rfind("block ", 0) == 0 && base::from_hex_into(line.substr(6), key)) {
                block(key);
                // Sent after block has returned: the child's worker waits for it before dialling,
                // so the host knows the block by then.
                lines.write("ok");
            } else if (std::sscanf(line.c_str(), "counts %zu %zu %zu %zu", &counts.dialled,
                                   &counts.sessions, &counts.ended, &counts.unfinished) == 4) {
            } else if (std::sscanf(line.c_str(), "reason %zu %n", &count, &used) == 1 &&
                       used > 0) {
                // used is where the reason's text begins, since it may contain spaces: in "reason
                // 3 turned away" it is 9, and the rest is the key.
                counts.reasons[line.substr(static_cast<size_t>(used))] = count;
            }
        }
        return counts;
    }

    std::string where;

  private:
    // The child's loop: one command line in, one storm, then the counts, a line for each reason
    // and "end". It leaves when the parent closes the channel or a line is not a storm command.
    [[noreturn]] static void serve(int fd, const apptest::TicketSigner& held,
                                   const apptest::TicketSigner& unknown) {
        Lines lines(fd);
        std::mutex asking;  // one block asked at a time: the answers share the channel
        std::string line;
        while (lines.read(line)) {
            unsigned port = 0;
            size_t n = 0;
            unsigned long long seconds = 0;
            int used = 0;
            // %n does not count as a conversion, so a full match returns 3; used above 0 shows
            // that the scan got as far as the directory.
            if (std::sscanf(line.c_str(), "storm %u %zu %llu %n", &port, &n, &seconds, &used) !=
                    3 ||
                used <= 0) {
                break;
            }
            const Target target{static_cast<uint16_t>(port), [&](zn_ep* v, Kind k) {
                                    return prepared(k, v, held, unknown, [&](const Key& key) {
                                        // Held over both the question and its answer, so that the
                                        // "ok" read belongs to this worker's block and not to
                                        // another's.
                                        std::lock_guard hold(asking);
                                        lines.write("block " + base::to_hex(key));
                                        std::string ok;
                                        (void)lines.read(ok);
                                    });
                                }};
            // The deadline starts when the child takes up the command. All workers are joined on
            // return, so no block question can mix with the result lines below.
            const StormCounts c = run_storm(target, n, Clock::now() + std::chrono::seconds(seconds),
                                        line.substr(static_cast<size_t>(used)));
            lines.write("counts " + std::to_string(c.dialled) + " " + std::to_string(c.sessions) +
                        " " + std::to_string(c.ended) + " " + std::to_string(c.unfinished));
            for (const auto& [reason, count] : c.reasons) {
                lines.write("reason " + std::to_string(count) + " " + reason);
            }
            lines.write("end");
        }
        // Leaves without running the exit handlers and static destructors copied from the parent.
        _exit(0);
    }

    pid_t child_ = -1;
    int fd_ = -1;
};

// The password viewer's time from its dial to its session, in ms; -1 when none came.
// The time to a session, or -1 when none came up within 20 s (*why: how the last try ended, empty
// when it had no answer). A try turned away as busy is made again, as a user would: the storm's
// last requests may still hold the host's one place, which it keeps until each is answered or
// lapses. *tries counts the tries.
double password_session_ms(uint16_t port, const std::string& dir, std::string* why, int* tries) {
    // Taken once, before the first try, so the time returned includes the tries turned away as
    // busy and the pauses between them.
    const auto t0 = Clock::now();
    const auto limit = t0 + std::chrono::seconds(20);
    for (*tries = 1; Clock::now() < limit; ++*tries) {
        Viewer v;
        // A directory per try gives each a new identity.
        v.ep = start_viewer(dir + "/password" + std::to_string(*tries), &v);
        if (v.ep == nullptr) return -1;
        dial(v.ep, port, kPassword, {});
        while (v.end.load() == 0 && Clock::now() < limit) {
            // Polled far more often than in the storm, as this step adds directly to the time
            // reported.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const uint32_t end = v.end.load();
        zn_ep_stop_checked(v.ep);
        if (end == 6) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        why->assign(end == 7 ? v.reason : "");
        // Only a busy refusal is worth another try. Any other ending, or silence up to the limit,
        // is final and leaves its reason in *why.
        if (end != 7 || *why != zn::kRefusedBusy) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Counts the incoming events of one type; an empty reason matches whatever reason the event has.
size_t count_of(const apptest::FakeApp& app, const std::string& type, const std::string& reason) {
    size_t n = 0;
    for (const auto& [name, payload] : app.events) {
        if (name != "engine-incoming" || payload.value("type", "") != type) continue;
        if (reason.empty() || payload.value("reason", "") == reason) ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative result is a failure; the library may also return 1 for being initialised already,
    // which is fine.
    if (sodium_init() < 0) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const uint64_t seconds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 60;
    setenv("BRELLIX_RV", "127.0.0.1:9", 1);  // registration goes nowhere; viewers dial directly
    test_support::TempDir dir("incoming-bench");
    // Made before the fork, so both processes have the same two signers: the child signs with them
    // and the host gets the key of the first.
    const apptest::TicketSigner held(1), unknown(2);
    std::printf("incoming_bench: %zu requests, at most %zu at once, within %llu s\n", n, kAtOnce,
                static_cast<unsigned long long>(seconds));
    Senders senders(held, unknown);
    if (!senders.ok()) return 2;
    std::printf("storm senders: %s\n", senders.where.c_str());

    // The baseline: the same storm against trivial callbacks.
    double bare_cpu_per_request = 0;
    {
        BareHost bare(dir.path());
        if (bare.ep == nullptr) return 2;
        std::atomic<bool> stop{false};
        std::thread answerer([&] { bare.decline_all(stop); });
        const double cpu0 = thread_cpu_s(bare.ep);
        const auto counts =
            senders.storm(bare.ep->bound_port, n, seconds, dir.sub("bare-v"), [&](const Key& k) {
                // Not under the queue's lock: the engine thread takes that one in its callbacks
                // while it holds the endpoint's.
                std::lock_guard hold(bare.blocks_lock);
                bare.blocked.push_back(k);
                // Arrays of 32 bytes lie one after another in the vector, so the first one's data
                // is the start of the whole list, which is sent anew each time.
                zn_ep_set_blocked(bare.ep, bare.blocked.front().data(), bare.blocked.size());
            });
        // The divisor is at least 1, so a storm that dialled nothing does not divide by zero.
        bare_cpu_per_request = (thread_cpu_s(bare.ep) - cpu0) / std::max<size_t>(counts.dialled, 1);
        stop = true;
        answerer.join();
    }

    // Read after the bare host is gone and before the binding's host starts, so its memory and
    // threads are part of the growth printed.
    const long rss0 = proc_status("VmRSS"), threads0 = proc_status("Threads");
    BindingHost host(dir.path());
    if (!host.ok) {
        std::fprintf(stderr, "incoming_bench: the host did not start\n");
        return 2;
    }
    *host.shared->keys.lock() = {held.key()};
    Timings idle, busy;
    {
        std::atomic<bool> stop{false};
        std::thread poller([&] { poll(host, stop, idle); });
        // With a 5 ms sleep per round, a second gives at most about 200 idle samples of each call.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop = true;
        poller.join();
    }
    const double cpu0 = thread_cpu_s(host.ep);
    static engine::LockHolds holds;  // outlives a guard still held as the storm ends
    // Recording starts after the idle series and before the storm's threads, so the holds listed
    // are the storm's.
    engine::LockHolds::current = &holds;
    std::atomic<bool> stop{false};
    size_t answered = 0;
    std::thread answerer([&] { answered = answer_heads(host, stop); });
    std::thread poller([&] { poll(host, stop, busy); });
    const auto counts =
        senders.storm(host.ep->bound_port, n, seconds, dir.sub("v"), [&](const Key& k) {
            std::lock_guard hold(host.blocks_lock);
            host.blocks.push_back(engine::blocked::block_of(fingerprint(k), k, std::nullopt, "bench",
                                                            "2026-01-01T00:00:00Z"));
            host.shared->set_blocks(host.blocks);
        });
    // Read before the answering and polling threads stop, so the figure includes the work they
    // cause on the engine thread.
    const double cpu_per_request =
        (thread_cpu_s(host.ep) - cpu0) / std::max<size_t>(counts.dialled, 1);
    stop = true;
    // answered is a plain variable written by this thread, so it may be read only after the join.
    answerer.join();
    poller.join();
    engine::LockHolds::current = nullptr;
    std::string password_why;
    int password_tries = 0;
    const double password_ms =
        password_session_ms(host.ep->bound_port, dir.path(), &password_why, &password_tries);
    const long rss1 = proc_status("VmRSS"), threads1 = proc_status("Threads");

    size_t longest = 0;
    for (const auto& [name, payload] : host.app.events) {
        if (name == "engine-incoming" && payload.value("type", "") == "incoming") {
            longest = std::max<size_t>(longest, payload["request"].value("queue_size", 0));
        }
    }
    std::printf(
        "engine door %zu (all from 127.0.0.1); guard %zu; queued %zu; answered %zu; "
        "timed out %zu; withdrawn %zu\n",
        counts.dialled, host.guarded.load(), count_of(host.app, "incoming", ""), answered,
        count_of(host.app, "gone", "timeout"), count_of(host.app, "gone", "cancelled"));
    std::printf("viewers: %zu sessions, %zu ended, %zu let go still waiting\n", counts.sessions,
                counts.ended, counts.unfinished);
    for (const auto& [reason, count] : counts.reasons) {
        std::printf("  ended: %zu \"%s\"\n", count, reason.c_str());
    }
    std::printf("longest queue %zu\n", longest);
    std::printf(
        "key fetches: none (no account service here; tickets of unknown keys stay unnamed)\n");
    std::printf("rss %ld kB -> %ld kB; threads %ld -> %ld\n", rss0, rss1, threads0, threads1);
    if (password_ms >= 0) {
        std::printf("password viewer after the storm: session up in %.1f ms (try %d, each earlier one turned away as busy)\n",
                    password_ms, password_tries);
    } else {
        std::printf("password viewer after the storm: no session (%s)\n",
                    password_why.empty() ? "no answer within 20 s" : ("ended: \"" + password_why + "\"").c_str());
    }
    std::printf(
        "engine thread cpu per request: %.1f us, trivial callbacks %.1f us, ratio %.2f "
        "(goal <= 2)\n",
        cpu_per_request * 1e6, bare_cpu_per_request * 1e6,
        bare_cpu_per_request > 0 ? cpu_per_request / bare_cpu_per_request : 0);
    print_p99("engine_answer", idle.answer, busy.answer);
    print_p99("status", idle.status, busy.status);
    print_holds(holds, &*host.shared->inner.lock(), {&busy.answer, &busy.status});
    // Only the queue's length decides the exit code here: more than four requests at once fails.
    // The ratios against their goals are printed for the reader.
    return longest > 4 ? 1 : 0;
}
