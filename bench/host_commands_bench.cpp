// The host's list rows stay quick while password changes run: engine_returning's p99 through the
// command table while eight engine_set_unattended calls hash and store their passwords, against
// its idle p99 in the same run. The goal is at most twice the idle figure: the password change
// waits on the blocking pool, never on a runtime worker, and holds no lock the listing needs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/dispatch/runtime.h"
#include "app_engine/fake_app.h"
#include "app_engine/memory_keychain.h"
#include "base/clock.h"
#include "desk/host_platform.h"
#include "engine/native/host_start.h"
#include "platform/thread_executor.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSamples = 400;
// This many changer threads repeat their change until told to stop, so it is also the number of
// changes that can be running at one moment while the loaded series is taken.
constexpr int kChanges = 8;

// One command through the dispatcher, answered on whichever thread finishes it.
class Caller {
  public:
    // Keeps a reference, so the dispatcher must outlive this object. call holds its state in
    // locals, which lets the measuring thread and the changers share one Caller.
    explicit Caller(app::dispatch::Dispatcher& d) : dispatcher_(d) {}
    // Dispatches and waits for the answer: whether it was a success.
    bool call(const std::string& name, json args) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        // The resolver captures m, cv, done and ok by reference, so this frame has to stay until
        // the answer has come; for a command that was taken, the wait below sees to that.
        shell::Invocation inv{.name = name,
                              .label = "main",
                              .args = std::move(args),
                              .resolver = shell::Resolver(name,
                                                          [&](std::string text) {
                                                              std::lock_guard hold(m);
                                                              // An answer without an "ok" member counts as a
                                                              // failure.
                                                              ok = json::parse(text).value("ok",
                                                                                           false);
                                                              done = true;
                                                              // Notified with m still held: the waiter needs m to
                                                              // leave its wait, so it cannot return and destroy cv
                                                              // during this call.
                                                              cv.notify_all();
                                                          }),
                              .open_channel = {}};
        if (!dispatcher_.dispatch(inv)) return false;
        std::unique_lock hold(m);
        cv.wait(hold, [&] { return done; });
        return ok;
    }

  private:
    app::dispatch::Dispatcher& dispatcher_;
};

// Times the calls one after another, each from dispatch to the waiter's wake-up, so the hand-over
// between threads is part of the figure. One failed call gives up the whole series with -1.
double p99_us(Caller& caller) {
    std::vector<double> us;
    for (int i = 0; i < kSamples; ++i) {
        const auto start = Clock::now();
        if (!caller.call("engine_returning", json::object())) return -1;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    // 400 samples give index 400 * 99 / 100 = 396 of 0 to 399, so three samples lie above the one
    // returned.
    return us[us.size() * 99 / 100];
}

}  // namespace

int main() {
    test_support::TempDir dir("halvane-hostbench");
    // Static, so that the factory's lambda can name it without a capture and it outlives every
    // local of main.
    static const auto executor = std::make_shared<platform::ThreadExecutor>();
    desk::set_platform_factory(
        [] { return desk::headless_host_platform(executor, [](platform::Job job) { job(); }); });
    apptest::FakeApp app(apptest::folders_under(dir.path()));
    engine::Engine engine(base::SystemClock::instance());
    auto services = std::make_shared<engine::Services>();
    services->keychain = std::make_shared<apptest::MemoryKeychain>();
    engine::Binding binding{app, engine, services};
    const std::string folder = dir.path() + "/host";
    std::filesystem::create_directories(folder);
    {
        // The slot stays locked for the launch only; the block's end releases it before a command
        // is dispatched.
        auto slot = engine.host.lock();
        if (!engine::launch_host(binding, *slot, folder, {}, std::nullopt, nullptr)) {
            std::fprintf(stderr, "the host did not start\n");
            return 1;
        }
    }
    // Declared before the dispatcher's block, so the dispatcher is destroyed before the runtime it
    // was given.
    app::dispatch::Runtime runtime(2);
    {
        app::dispatch::Dispatcher dispatcher(app::dispatch::Context{.shell = nullptr,
                                                                    .app = &app,
                                                                    .account = nullptr,
                                                                    .updates = nullptr,
                                                                    .binding = &binding,
                                                                    .mcp = nullptr,
                                                                    .main_window = {}},
                                             runtime);
        app::attach_all(dispatcher);
        Caller caller(dispatcher);

        (void)p99_us(caller);  // warm-up: the runtime's and the pool's threads started
        const double idle = p99_us(caller);
        std::atomic<bool> stop{false};
        std::atomic<int> changes{0};
        std::vector<std::thread> changers;
        for (int i = 0; i < kChanges; ++i)
            changers.emplace_back([&, i] {
                while (!stop.load()) {
                    const std::string pw = "bench passphrase " + std::to_string(i);
                    if (caller.call("engine_set_unattended", {{"password", pw}})) ++changes;
                }
            });
        // Once every change is under way.
        while (changes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double loaded = p99_us(caller);
        // Set after the loaded series, so the load lasts through its last sample. A changer
        // finishes the change it is in before it sees the flag.
        stop.store(true);
        for (auto& t : changers) t.join();
        runtime.join();

        std::printf(
            "engine_returning p99: idle %.1f us, during %d password changes %.1f us "
            "(ratio %.2f, goal <= 2); %d changes done\n",
            idle, kChanges, loaded, loaded / idle, changes.load());
        engine::stop_host(engine);
        // An idle p99 of 50 us allows up to 100 us under load. A series that failed is -1, which
        // also ends in exit code 1.
        return idle > 0 && loaded > 0 && loaded <= 2 * idle ? 0 : 1;
    }
}
