// FileManager1.ShowItems over GDBus.
#include "app/shell/file_manager.h"

#include <gio/gio.h>

#include <memory>

namespace shell {
namespace {

// Asks the file manager over the session bus to select a file, blocking until it replies. The
// small deleters let unique_ptr release GLib's objects on each return path, and a failed step
// returns its error text at once.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

std::string text_of(GError* error) {
    return error && error->message ? error->message : "the file manager did not answer";
}

}  // namespace

std::optional<std::string> show_in_file_manager(const std::string& path) {
    if (path.empty() || path.front() != '/') return "not an absolute path";
    GError* raw = nullptr;
    std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!uri) return text_of(error.get());

    // raw can be reused because it is still null: a failure that set it has already returned.
    std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    error.reset(raw);
    if (!bus) return text_of(error.get());

    const char* uris[] = {uri.get(), nullptr};
    // The call takes over the floating parameters, so they are not freed here; -1 selects the
    // default timeout.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    error.reset(raw);
    if (!reply) return text_of(error.get());
    g_variant_unref(reply);
    return std::nullopt;
}

}  // namespace shell
