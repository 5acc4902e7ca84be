// The AT-SPI facility against a GTK window on a private X server and session bus: the element at
// a point, and nothing where no window is.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "gtk_display.h"
#include "platform/accessibility.h"
#include "support/build_path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A private session bus: its address, read from the daemon.
std::string start_bus(test_support::ChildProcess& daemon, const std::string& log) {
    if (!daemon.start({"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, {}, log))
        return {};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("unix:", 0) == 0) return line;
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// A call on the bus at `address` answered within 5 s; its reply (null when none).
GVariant* call(const std::string& address, const char* name, const char* path, const char* iface,
               const char* method, const GVariantType* reply_type) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) return nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name, path, iface, method, nullptr, reply_type,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

// Waits until the accessibility bus and its registry answer: both start on first use, which can
// take seconds on a busy machine, and the facility looks for the bus again only after a minute.
bool a11y_answers(const std::string& session) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        std::string a11y;
        if (GVariant* r = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                               "GetAddress", G_VARIANT_TYPE("(s)"))) {
            const gchar* text = nullptr;
            g_variant_get(r, "(&s)", &text);
            a11y = text != nullptr ? text : "";
            g_variant_unref(r);
        }
        if (!a11y.empty()) {
            if (GVariant* r = call(a11y, "org.a11y.atspi.Registry", "/",
                                   "org.freedesktop.DBus.Peer", "Ping", nullptr)) {
                g_variant_unref(r);
                return true;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

bool wait_line(const std::string& log, const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            if (line == want) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Atspi, TheElementUnderAPointOfAnotherProgramsWindow) {
    if (cliptest::gtk_display().empty()) GTEST_SKIP() << "no X server";
    test_support::TempDir dir;
    test_support::ChildProcess bus, window;
    const std::string address = start_bus(bus, dir.sub("bus.log"));
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    // This process asks the tree only from now on, on that bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ASSERT_TRUE(window.start({HALVANE_A11Y_WINDOW},
                             {"DBUS_SESSION_BUS_ADDRESS=" + address, "NO_AT_BRIDGE=0"}, {},
                             dir.sub("window.log")));
    ASSERT_TRUE(wait_line(dir.sub("window.log"), "ready"));
    ASSERT_TRUE(a11y_answers(address)) << "the accessibility bus did not start";
    auto tree = platform::linux_accessibility();
    std::optional<platform::ElementAt> got;
    // The window joins the tree a moment after it is shown.
    for (int i = 0; i < 100 && !got; ++i) {
        got = tree->element_at(200, 150, 2000);
        if (!got) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "Drop here");
    EXPECT_EQ(got->role, "label");
    EXPECT_EQ(got->document_url, "") << "a label is in no document";
    EXPECT_FALSE(tree->element_at(1500, 900, 2000)) << "no window there";
}

}  // namespace
