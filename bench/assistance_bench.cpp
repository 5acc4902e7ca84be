// Remote help between two `halvane-binding run` processes on a private Xvfb showing the test
// desktop, through the local rendezvous and account services, each in a keyring of its own: the
// receiver R on that display, never signed in (remote help's temporary identity needs that); the
// owner O on the same display, signed up, for the ordinary host (which needs an account); the
// helper H headless, signed up.
//   1. Code entry to H's first picture (engine_assistance_connect sent, R's claim, R's request,
//      H's connected state, H's first agent_capture), against H's password engine_connect to O's ordinary host
//      on the same screen (connected, first picture); 10 runs of each, alternating. Goal: p95 difference of the first
//      picture at most 4.5 s.
//   2. R's assistance_start + assistance_end (unclaimed) against O's engine_host_start +
//      engine_host_stop, 20 of each, alternating, with one plain HTTP round trip to the account service. Goal: p50
//      at most 2x the host's plus one round trip.
//   3. 100 start/end cycles (`cycles N`: N of them alone): R's RSS, threads, descriptors and guest
//      folders before, during and after, and R's RSS once it gave its free heap back
//      (malloc_trim(0) called through gdb). Goal: no higher at the end than at the start.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/account_process.h"
#include "load_average.h"
#include "integration/binding_host.h"
#include "integration/rendezvous_process.h"
#include "integration/tool_process.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPictureRuns = 10;
constexpr int kStartRuns = 20;
constexpr int kCycles = 100;
constexpr const char* kPassword = "bench host passphrase";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void need(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

json ok_of(const json& reply, const std::string& what) {
    need(reply.is_object() && reply.contains("ok"), what + ": " + reply.dump());
    return reply["ok"];
}

// The pid of the first halvane-binding below `root` (the launcher script runs it under a session
// bus of its own); 0 when there is none.
pid_t binding_below(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string n = e.path().filename();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "status");
        std::string line;
        const pid_t pid = std::stoi(n);
        while (std::getline(in, line)) {
            if (line.starts_with("Name:")) name[pid] = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("PPid:")) parent[pid] = std::stoi(line.substr(5));
        }
    }
    for (const auto& [pid, n] : name) {
        if (n != "halvane-binding") continue;
        for (pid_t up = pid; up > 1; up = parent.count(up) ? parent[up] : 0) {
            if (up == root) return pid;
        }
    }
    return 0;
}

struct Usage {
    long rss_kb = 0;
    long threads = 0;
    long fds = 0;
    long guests = 0;
    std::map<std::string, int> named;  // threads by name
};

Usage usage_of(pid_t pid, const fs::path& guests) {
    Usage u;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) u.rss_kb = std::stol(line.substr(6));
        if (line.starts_with("Threads:")) u.threads = std::stol(line.substr(8));
    }
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string n;
        std::getline(comm, n);
        ++u.named[n];
    }
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)e;
        ++u.fds;
    }
    std::error_code ec;
    if (fs::exists(guests, ec)) {
        for (const auto& e : fs::directory_iterator(guests)) {
            (void)e;
            ++u.guests;
        }
    }
    return u;
}

// One plain HTTP request to the account service and its answer's first bytes: a round trip on
// loopback.
double round_trip_ms(const std::string& base) {
    const auto colon = base.rfind(':');
    const int port = std::stoi(base.substr(colon + 1));
    const auto start = Clock::now();
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    need(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "no connection to the account service");
    const std::string request = "GET /v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    need(::write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size()), "request not sent");
    char buf[64];
    need(::read(s, buf, sizeof buf) > 0, "no answer from the account service");
    ::close(s);
    return ms_since(start);
}

// Whether the connect with that sequence number reported "connected" within the limit.
bool up(itest::HostTool& tool, int seq, std::chrono::milliseconds limit) {
    return tool
        .line_where(
            [&](const json& l) {
                return itest::HostTool::progress_of(l, seq) && l["message"].value("state", "") == "connected";
            },
            limit)
        .is_object();
}

class Bench {
  public:
    Bench(const std::string& dir, const std::vector<std::string>& env, const std::string& display,
          const std::string& pulse_env)
        : dir_(dir),
          receiver_(HALVANE_WITH_KEYRING, dir + "/receiver", with(env, pulse_env), {"--display", display}),
          owner_(HALVANE_WITH_KEYRING, dir + "/owner", with(env, pulse_env), {"--display", display},
                 dir + "/account/mail.txt"),
          helper_(HALVANE_WITH_KEYRING, dir + "/helper", env, {}, dir + "/account/mail.txt") {}

    // The receiver's halvane-binding, once it answers.
    pid_t receiver_pid() {
        ok_of(receiver_.call("assistance_status"), "assistance_status");
        return binding_below(receiver_.pid());
    }
    fs::path guests() const { return dir_ + "/receiver/cache/temporary-assistance"; }

    // Code entry to the first picture: ms at claim, request, view and picture.
    std::vector<double> assisted(int run) {
        receiver_.skip_printed();
        helper_.skip_printed();
        const json started = ok_of(receiver_.call("assistance_start"), "assistance_start");
        const std::string id = started["id"];
        const std::string code = started.value("code", "");
        need(code.size() == 9, "no code: " + started.dump());
        char attempt[64];
        std::snprintf(attempt, sizeof attempt, "3f2504e0-4f89-41d3-9a0c-%012d", run);

        const auto t0 = Clock::now();
        const int connect = helper_.connect({{"code", code}, {"attemptId", attempt}}, "engine_assistance_connect");
        need(receiver_.event("assistance-state", [](const json& p) { return p.value("state", "") == "claimed"; })
                 .is_object(),
             "no claim");
        const double claimed = ms_since(t0);
        const json request = receiver_.event("engine-incoming", [](const json& e) { return e["type"] == "incoming"; });
        need(request.is_object(), "no request");
        const double requested = ms_since(t0);
        const int answer = receiver_.send(
            "engine_answer", {{"req", request["request"]["req"]}, {"accept", true}, {"perms", {"view", "input"}}});
        auto renewal = Clock::now() + 1s;
        const auto renew = [&] {
            if (Clock::now() < renewal) return;
            receiver_.send("assistance_indicator", {{"id", id}}, "pill");
            renewal += 2s;
        };
        json connected;
        for (const auto limit = Clock::now() + 60s; !connected.is_object() && Clock::now() < limit; renew()) {
            connected = helper_.line_where(
                [&](const json& j) { return j.contains("reply") && j.value("seq", -1) == connect; }, 100ms);
        }
        const std::string view = ok_of(connected, "assistance connect").get<std::string>();
        for (const auto limit = Clock::now() + 60s; !up(helper_, connect, 100ms) && Clock::now() < limit; renew()) {
        }
        const double viewed = ms_since(t0);
        const double pictured = first_picture(view, t0, renew);
        ok_of(receiver_.reply(answer), "engine_answer");

        ok_of(receiver_.call("assistance_end"), "assistance_end");
        need(helper_.event("engine-session-ended", [&](const json& p) { return p.value("id", "") == view; })
                 .is_object(),
             "the helper's view stayed open");
        return {claimed, requested, viewed, pictured};
    }

    // The password connect to the owner's ordinary host: ms at view and picture.
    std::vector<double> with_password() {
        owner_.skip_printed();
        helper_.skip_printed();
        ok_of(owner_.call("engine_host_start"), "engine_host_start");
        const json online = owner_.event("engine-host", [](const json& s) {
            return s.value("online", false) && !s.value("address", "").empty() && !s.contains("assistance_id");
        });
        need(online.is_object(), "the host never came online");
        ok_of(owner_.call("engine_set_unattended", {{"password", kPassword}}), "engine_set_unattended");
        std::string address = online["address"];
        std::erase_if(address, [](char c) { return c < '0' || c > '9'; });

        const auto t0 = Clock::now();
        const int connect = helper_.connect({{"address", address}, {"password", kPassword}});
        const std::string view = ok_of(helper_.reply(connect), "engine_connect").get<std::string>();
        need(up(helper_, connect, 60s), "the password connect never came up");
        const double viewed = ms_since(t0);
        const double pictured = first_picture(view, t0, [] {});

        ok_of(helper_.call("engine_close", {{"id", view}}), "engine_close");
        ok_of(owner_.call("engine_host_stop"), "engine_host_stop");
        return {viewed, pictured};
    }

    // assistance_start + assistance_end, unclaimed.
    double start_end() {
        receiver_.skip_printed();
        const auto t0 = Clock::now();
        ok_of(receiver_.call("assistance_start"), "assistance_start");
        ok_of(receiver_.call("assistance_end"), "assistance_end");
        return ms_since(t0);
    }

    // engine_host_start + engine_host_stop.
    double host_start_stop() {
        owner_.skip_printed();
        const auto t0 = Clock::now();
        ok_of(owner_.call("engine_host_start"), "engine_host_start");
        ok_of(owner_.call("engine_host_stop"), "engine_host_stop");
        return ms_since(t0);
    }

    int finish() { return helper_.finish() == 0 && owner_.finish() == 0 && receiver_.finish() == 0 ? 0 : 1; }

  private:
    static std::vector<std::string> with(std::vector<std::string> env, const std::string& more) {
        env.push_back(more);
        return env;
    }

    double first_picture(const std::string& view, Clock::time_point t0, const std::function<void()>& renew) {
        for (const auto limit = Clock::now() + 60s; Clock::now() < limit; renew()) {
            const json picture = helper_.call("agent_capture", {{"id", view}, {"max_side", 4096}});
            if (picture.value("ok", json()).is_object()) return ms_since(t0);
            std::this_thread::sleep_for(20ms);
        }
        throw std::runtime_error("no picture on view " + view);
    }

    std::string dir_;
    itest::HostTool receiver_;
    itest::HostTool owner_;
    itest::HostTool helper_;
};

void print_stage(const char* name, const std::vector<double>& v) {
    std::printf("  %-34s p50 %8.1f ms  p95 %8.1f ms  max %8.1f ms\n", name, percentile(v, 0.5), percentile(v, 0.95),
                *std::max_element(v.begin(), v.end()));
}

void print_usage(const char* when, const Usage& u) {
    std::printf("  %-22s RSS %7ld kB  threads %3ld  fds %3ld  guest folders %ld\n", when, u.rss_kb, u.threads, u.fds,
                u.guests);
    std::string names;
    for (const auto& [name, n] : u.named) names += " " + name + " x" + std::to_string(n);
    std::printf("  %-22s threads:%s\n", "", names.c_str());
}

void picture_and_start(Bench& bench, const std::string& service_base) {
    // 1. Code entry to the first picture against the password connect.
    std::vector<double> claim, request, view, picture, pw_view, pw_picture;
    for (int run = 0; run < kPictureRuns; ++run) {
        const auto p = bench.with_password();
        pw_view.push_back(p[0]);
        pw_picture.push_back(p[1]);
        const auto a = bench.assisted(run);
        claim.push_back(a[0]);
        request.push_back(a[1]);
        view.push_back(a[2]);
        picture.push_back(a[3]);
    }
    std::printf("code entry to the helper's first picture, %d runs (from the connect sent):\n", kPictureRuns);
    print_stage("receiver's claim", claim);
    print_stage("receiver's request", request);
    print_stage("helper connected (accepted at once)", view);
    print_stage("helper's first picture", picture);
    std::printf("password engine_connect to the same host, %d runs:\n", kPictureRuns);
    print_stage("helper connected", pw_view);
    print_stage("helper's first picture", pw_picture);
    const double difference = percentile(picture, 0.95) - percentile(pw_picture, 0.95);
    std::printf("first picture p95 difference %.2f s (goal <= 4.5 s)\n", difference / 1000);

    // 2. Start and end against the ordinary host's start and stop.
    std::vector<double> assist, host, trip;
    for (int run = 0; run < kStartRuns; ++run) {
        host.push_back(bench.host_start_stop());
        assist.push_back(bench.start_end());
        trip.push_back(round_trip_ms(service_base));
    }
    std::printf("start and end, %d of each:\n", kStartRuns);
    print_stage("assistance_start + assistance_end", assist);
    print_stage("engine_host_start + engine_host_stop", host);
    print_stage("one round trip to the service", trip);
    const double bound = 2 * percentile(host, 0.5) + percentile(trip, 0.5);
    std::printf("start + end p50 %.1f ms against 2 x host + round trip %.1f ms: ratio %.2f (goal <= 1)\n",
                percentile(assist, 0.5), bound, percentile(assist, 0.5) / bound);

}

// The process's RSS after it hands its free heap back with malloc_trim(0), called in it through
// gdb; none without gdb or when the call fails.
std::optional<long> trimmed_rss_kb(pid_t pid, const fs::path& guests) {
    const std::string command = "gdb -nx -batch -p " + std::to_string(pid) +
                                " -ex 'call (int) malloc_trim(0)' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return usage_of(pid, guests).rss_kb;
}

void cycles(Bench& bench, pid_t receiver, int count) {
    // 3. Start/end cycles. The first one starts what stays for good (the blocking pool's workers,
    // the X and settings threads of the first host), so the later ones are held to the state after
    // it as well as to the one before. At each mark the receiver also gives its free heap back
    // (malloc_trim), so that what the allocator keeps shows apart from what the sessions keep.
    std::printf("%d start/end cycles, the receiver's process:\n", count);
    const Usage cold = usage_of(receiver, bench.guests());
    print_usage("before", cold);
    // Once trimmed, the plain RSS is lower than it would have been: the RSS goal then compares
    // trimmed figures only.
    const std::optional<long> trimmed_cold = trimmed_rss_kb(receiver, bench.guests());
    if (trimmed_cold) std::printf("  %-22s RSS %7ld kB after malloc_trim(0)\n", "", *trimmed_cold);
    Usage warm, last;
    std::optional<long> trimmed_first, trimmed_warm, trimmed_last;
    int warm_cycle = 0;
    for (int cycle = 1; cycle <= count; ++cycle) {
        bench.start_end();
        if (cycle == 1 || cycle == 10 || cycle % 50 == 0 || cycle == count) {
            last = usage_of(receiver, bench.guests());
            print_usage(("after " + std::to_string(cycle)).c_str(), last);
            if (cycle == 1) warm = last;
            trimmed_last = trimmed_rss_kb(receiver, bench.guests());
            if (trimmed_last) std::printf("  %-22s RSS %7ld kB after malloc_trim(0)\n", "", *trimmed_last);
            if (cycle == 1) trimmed_first = trimmed_last;
            if (cycle == 10) {
                trimmed_warm = trimmed_last;
                warm_cycle = cycle;
            }
        }
    }
    const auto held = [&](const Usage& from, const std::optional<long>& trimmed_from) {
        const bool rss = trimmed_from && trimmed_last ? *trimmed_last <= *trimmed_from : last.rss_kb <= from.rss_kb;
        return rss && last.threads <= from.threads && last.fds <= from.fds && last.guests <= from.guests;
    };
    std::printf("end no higher than after the first cycle: %s; than before it: %s\n",
                held(warm, trimmed_first) ? "yes" : "no", held(cold, trimmed_cold) ? "yes" : "no");
    if (trimmed_warm && trimmed_last && count > warm_cycle) {
        const double per_cycle =
            static_cast<double>(*trimmed_last - *trimmed_warm) / static_cast<double>(count - warm_cycle);
        std::printf("RSS after malloc_trim(0), cycle %d to %d: %+.1f kB a cycle; free heap glibc kept at the end: %ld kB\n",
                    warm_cycle, count, per_cycle, last.rss_kb - *trimmed_last);
        // Under 1 kB a cycle the trimmed RSS stands still: what the plain one gains is free heap
        // the allocator keeps in its arenas. Above it, the process keeps memory for each session:
        // under heaptrack that is each host start's record, which is never freed, with the session
        // it served and that session's receiver (about 5 kB a cycle, the rest of the RSS being
        // the pages those small blocks keep from being given back).
        if (per_cycle < 1.0) {
            std::printf("  the trimmed RSS stands still: the plain RSS's growth is free heap the allocator keeps\n");
        } else {
            std::printf("  the trimmed RSS grows too: the process keeps memory for each session (the host records and "
                        "the sessions they hold), not only free heap\n");
        }
    }
}

int run(int argc, char** argv) {
    test_support::TempDir tmp("halvane-assistance-bench");
    const std::string dir = tmp.path();
    test_support::XvfbServer xvfb{{.width = 1024, .height = 768}};
    need(xvfb.ok(), "Xvfb: " + xvfb.error());
    test_support::PulseDaemon pulse;
    need(pulse.ok(), "pulseaudio: " + pulse.error());
    itest::ToolProcess desk(HALVANE_TESTDESK_BIN, {"--display", xvfb.display()}, {pulse.env()}, "");
    need(!desk.wait_line([](const std::string& l) { return l.starts_with("ready "); }, 20s).empty(),
         "the test desktop did not start");
    itest::AccountProcess service(dir + "/account");
    need(service.running(), "halvane-account did not start");
    itest::RendezvousProcess rv(dir + "/rv");
    need(rv.running(), "halvane-rendezvous did not start");
    const std::vector<std::string> env = {"BRELLIX_RV=127.0.0.1:" + std::to_string(rv.port()),
                                          "BRELLIX_API_URL=" + service.base()};
    std::printf("assistance_bench: load average at start %s\n", bench::load_average().c_str());

    Bench bench(dir, env, xvfb.display(), pulse.env());
    const pid_t receiver = bench.receiver_pid();
    need(receiver > 0, "no receiver process");

    // `assistance_bench cycles [count]`: the start/end cycles alone.
    const bool cycles_only = argc > 1 && std::string(argv[1]) == "cycles";
    const int count = cycles_only && argc > 2 ? std::max(1, std::atoi(argv[2])) : kCycles;
    if (!cycles_only) picture_and_start(bench, service.base());
    cycles(bench, receiver, count);
    std::printf("assistance_bench: load average at end %s\n", bench::load_average().c_str());
    return bench.finish();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Caught, so that the processes and servers the run started are ended on the way out.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "assistance_bench: %s\n", e.what());
        return 1;
    }
}
