/*
 * Serves one D-Bus object from a background main loop and keeps what its callers sent.
 * Construction connects, registers the object and claims the name in the calling thread, then
 * starts the thread that runs the loop. From there an incoming call goes through on_call() into
 * calls_, which the test copies out under the same mutex. Setup failures show only in ready(), so
 * a test checks it before relying on the record.
 */
#pragma once
// A stand-in desktop file manager for tests: owns org.freedesktop.FileManager1 on the session bus
// (a private one from dbus-run-session) over its own connection and thread, and records the URIs
// of every ShowItems call.
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class FileManagerRecorder {
  public:
    FileManagerRecorder() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // GDBus delivers an object's method calls to the context that was thread-default at
        // registration. Pushing context_ around start() is what makes on_call() run on thread_
        // instead of waiting for the test's own loop.
        g_main_context_push_thread_default(context_);
        ready_ = start();
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FileManagerRecorder() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(context_);
        thread_.join();
        // bus_ is null when start() got no address or connection. If only the name request failed,
        // the connection and registration exist and are still released here, after the join, when
        // no loop dispatches on_call() any more.
        if (bus_) {
            if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FileManagerRecorder(const FileManagerRecorder&) = delete;
    FileManagerRecorder& operator=(const FileManagerRecorder&) = delete;

    // True when the name is ours on a reachable session bus.
    bool ready() const { return ready_; }

    // The URI lists of the ShowItems calls so far.
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard hold(mutex_);
        return calls_;
    }

  private:
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
        "<arg type='s' name='startup_id' direction='in'/></method>"
        "</interface></node>";

    bool start() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) return false;
        // A separate connection rather than the shared one of g_bus_get_sync(), so the destructor
        // can close it without cutting off other users in the process.
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!bus_) return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FileManagerRecorder::on_call, nullptr, nullptr, {}};
        // Registered before the name is requested, so a client that finds the name owned also
        // finds the object behind it.
        registration_ =
            g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        if (!registration_) return false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        // Without queueing, a name that already has another owner gives 3 here, so start() answers
        // false.
        return result == 1;  // primary owner
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FileManagerRecorder*>(self);
        std::vector<std::string> uris;
        if (std::string(method) == "ShowItems") {
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            // The iterator is allocated by this call and must be freed; the &s strings point into
            // parameters, hence the copies in uris.
            g_variant_get(parameters, "(as&s)", &iter, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
            g_variant_iter_free(iter);
        }
        {
            // Stored before the reply goes out, so a client that has its reply finds its call in
            // calls().
            std::lock_guard hold(me->mutex_);
            me->calls_.push_back(std::move(uris));
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    bool ready_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace test_support
