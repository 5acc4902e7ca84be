/*
 * Runs page commands against the fake shell without a real display. A call goes from a fake page
 * through the shell's bridge to the dispatcher, whose work runs on two runtime threads, while
 * main-thread steps wait in an executor that moves only when the test thread drains it. invoke
 * therefore drains it until the reply arrives, and run_main drains it for steps posted outside a
 * call. The callbacks record what the windows report in lists under one mutex, which tests also
 * take when a callback may still be running.
 */
#pragma once
// The fake shell with a main window, the dispatcher on a small runtime, and the desktop windows
// installed over them, with the indicator check, the log and the access layer's report recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/desktop_incoming.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/dispatch/runtime.h"
#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"
#include "platform/headless/executor.h"

namespace windows_test {

class WindowsOnFakeShell : public ::testing::Test {
  protected:
    WindowsOnFakeShell() {
        shell::WindowOptions main;
        main.label = "main";
        shell.create_window(main);
        app::attach_all(dispatcher);
        shell.bridge().set_handler(dispatcher.handler());
        incoming_window::Services services{
            shell, shell,
            [this](std::string_view text) {
                std::lock_guard hold(mutex);
                logged.emplace_back(text);
            },
            [this](std::string req, std::string revision) {
                std::lock_guard hold(mutex);
                reported.push_back(req + "@" + revision);
            },
            [this](const std::string& req, const std::string& revision)
                -> std::optional<std::string> {
                std::lock_guard hold(mutex);
                awaited.push_back(req + "@" + revision);
                // No value means no error, so the page's report is answered as a success.
                return std::nullopt;
            }};
        desktop = app::install_desktop_incoming(
            std::move(services), [this](const std::optional<std::string>& id, bool closing) {
                std::lock_guard hold(mutex);
                checks.push_back({id, closing});
                // Read at each check, so a test can turn the indicator stale between two calls.
                return indicator_ok.load();
            });
    }
    ~WindowsOnFakeShell() override {
        // Joined first, while the members that running tasks use still exist.
        runtime.join();
        // This setting belongs to the engine and not to the fixture, so it would otherwise outlive
        // the shell.
        engine::incoming::set_shell(nullptr);
    }

    // A page's call, answered once the main thread and the runtime have run.
    shell::headless::FakeReply invoke(const std::string& label, const std::string& cmd,
                                      nlohmann::json args = nlohmann::json::object()) {
        auto reply = shell.page(label).invoke(cmd, std::move(args));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // After 20 seconds the unanswered reply is returned, so a hang becomes a failed check.
        while (!reply->answered && std::chrono::steady_clock::now() < end) {
            if (executor.run_due() == 0) std::this_thread::yield();
        }
        return *reply;
    }
    void run_main() {
        // A step may post further steps, so one pass is not enough.
        while (executor.run_due() > 0) {
        }
    }
    shell::headless::FakeWindow* window(const char* label) { return shell.fake(label); }
    std::vector<std::string> events(const char* label, const std::string& name) {
        std::vector<std::string> out;
        for (const auto& e : shell.page(label).events())
            if (e.name == name) out.push_back(e.payload.dump());
        return out;
    }

    // Members are built in this order and destroyed in reverse: the executor needs the clock, the
    // shell needs the executor, and the dispatcher needs the shell and the runtime.
    base::ManualClock clock;
    platform::headless::HeadlessExecutor executor{clock};
    shell::headless::FakeShell shell{executor};
    app::Updates updates;
    app::dispatch::Runtime runtime{2};
    app::dispatch::Dispatcher dispatcher{
        app::dispatch::Context{.shell = &shell, .app = &shell, .main_window = {}}, runtime};
    std::shared_ptr<app::DesktopIncoming> desktop;

    // Declared after desktop and so destroyed before it; the join in the destructor keeps running
    // tasks from recording into lists that are gone.
    std::mutex mutex;
    std::vector<std::string> logged, reported, awaited;
    std::vector<std::pair<std::optional<std::string>, bool>> checks;
    std::atomic<bool> indicator_ok{true};
};

}  // namespace windows_test
