#pragma once
// GTK on a private X server for the tests of this binary: one Xvfb, started by the first test that
// asks, GTK initialised on it, and the main context run by the test's thread.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/xvfb_server.h"

namespace cliptest {

// The display's name (also set as DISPLAY), or empty when none could be had (see gtk_problem()).
inline const std::string& gtk_display() {
    static std::unique_ptr<test_support::XvfbServer> server;
    static std::string name = [] {
        server = std::make_unique<test_support::XvfbServer>();
        if (!server->ok()) return std::string();
        setenv("DISPLAY", server->display().c_str(), 1);
        return gtk_init_check(nullptr, nullptr) ? server->display() : std::string();
    }();
    return name;
}

// Runs the main context until pred holds; false after `seconds`.
inline bool run_gtk_until(const std::function<bool()>& pred, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

}  // namespace cliptest
