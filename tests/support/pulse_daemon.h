#pragma once
// A private PulseAudio daemon for one test: its own 0700 folder as HOME and XDG_RUNTIME_DIR, an
// anonymous unix socket in it, and a 48 kHz stereo null sink "halvane_test" that is the default
// sink (its monitor, "halvane_test.monitor", the default source). Clients reach it with
// PULSE_SERVER=server(). Stopped, and its folder removed, when the object goes.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test_support {

class PulseDaemon {
  public:
    static constexpr const char* kSink = "halvane_test";
    static constexpr const char* kMonitor = "halvane_test.monitor";

    PulseDaemon() : dir_("halvane-pulse") {
        if (dir_.path().empty() || chmod(dir_.path().c_str(), 0700) != 0) {
            error_ = "no private folder";
            return;
        }
        server_ = "unix:" + dir_.sub("pa.sock");
        const std::vector<std::string> env = {"HOME=" + dir_.path(),
                                              "XDG_RUNTIME_DIR=" + dir_.path()};
        const bool started = daemon_.start(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--log-target=stderr", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + dir_.sub("pa.sock"), "-L",
             std::string("module-null-sink sink_name=") + kSink + " rate=48000 channels=2"},
            env, {}, dir_.sub("daemon.log"));
        if (!started) {
            error_ = "pulseaudio could not be started (is it installed?)";
            server_.clear();
            return;
        }
        if (!wait_ready(std::chrono::seconds(10))) {
            error_ = "pulseaudio did not answer";
            daemon_.stop();
            server_.clear();
        }
    }
    ~PulseDaemon() { daemon_.stop(); }
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool ok() const { return !server_.empty(); }
    // "unix:DIR/pa.sock"; empty when the daemon did not start.
    const std::string& server() const { return server_; }
    // "PULSE_SERVER=...", for a child's environment.
    std::string env() const { return "PULSE_SERVER=" + server_; }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return dir_.path(); }
    void kill_now() { daemon_.stop(SIGKILL); }

  private:
    // Ready when `pactl info` answers through the socket.
    bool wait_ready(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && daemon_.running()) {
            ChildProcess probe;
            if (!probe.start({"pactl", "info"}, {env(), "HOME=" + dir_.path()})) return false;
            if (probe.wait_exit() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempDir dir_;
    ChildProcess daemon_;
    std::string server_, error_;
};

}  // namespace test_support
