#pragma once
// What a benchmark needs around it, set up by the benchmark itself, so that build/dev/bench/NAME
// runs the same from a terminal as from `make bench`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// A host context reads the desktop's settings through GSettings. Without a session bus its D-Bus
// backend autolaunches one on the benchmark's private display, and when that display goes the bus
// goes and ends the process with SIGTERM: the settings stay in memory instead.
inline void settings_in_memory() { setenv("GSETTINGS_BACKEND", "memory", 1); }

enum class Needs { bus, display_and_bus };

// Runs this program again on a session bus of its own (and, for windows, a virtual display of its
// own) unless this run already is that one. Returns only when it is, or when the run could not
// start (with a message; the caller goes on as it is).
inline void own_session(char** argv, Needs needs) {
    constexpr const char* kMark = "HALVANE_BENCH_OWN_SESSION";
    if (std::getenv(kMark) != nullptr) return;
    setenv(kMark, "1", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::vector<std::string> words;
    if (needs == Needs::display_and_bus)
        words = {"xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"};
    words.insert(words.end(), {"dbus-run-session", "--", self});
    for (char** a = argv + 1; *a != nullptr; ++a) words.emplace_back(*a);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "%s: could not start %s; running without it\n", argv[0], args[0]);
}

}  // namespace bench
