// The stand-in tray host.
#include "fake_watcher.h"

namespace tray_host {
namespace {

// Limit for one call to the item. When it runs out the call finishes with an error, which ask()
// turns into a null reply.
constexpr int kReplyMs = 5000;

// Runs the default main context in the calling thread until a callback dispatched from it sets
// done. Other sources on that context are served meanwhile, so an item living in the same thread
// can still answer. There is no time limit here; the caller must have something pending that sets
// the flag.
void pump_until(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

// Returns early when there is no session bus to connect to. Otherwise the object is registered
// before the name is asked for, so an item that sees the name can register at once. The name is
// not yet held on return: owned_ turns true from a callback, which needs the main context to run.
FakeWatcher::FakeWatcher() {
    static const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "</interface></node>";
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return;
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher",
                                                info_->interfaces[0], &vtable, this, nullptr,
                                                nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeWatcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
}

FakeWatcher::~FakeWatcher() {
    if (!bus_) return;
    // The name is released while the connection is still open and before the object goes, so
    // clients do not find a named watcher without its object.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

// Sends one call to the registered item and pumps until it is answered. It needs item_bus, which
// call() fills in when an item registers. A floating args is consumed; the reply belongs to the
// caller, and is null on an error or a timeout.
GVariant* FakeWatcher::ask(const std::string& path, const char* iface, const char* method,
                           GVariant* args) {
    struct Wait {
        GVariant* reply = nullptr;
        bool done = false;
    } wait;
    // The callback writes to wait on this stack frame, which holds because pump_until() does not
    // return before done is set.
    g_dbus_connection_call(
        bus_, item_bus.c_str(), path.c_str(), iface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, kReplyMs, nullptr,
        [](GObject* c, GAsyncResult* r, gpointer d) {
            auto* w = static_cast<Wait*>(d);
            w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(c), r, nullptr);
            w->done = true;
        },
        &wait);
    pump_until(wait.done);
    return wait.reply;
}

// Reads one property of the item as text. A failed call and a value that is neither a string nor
// an object path both give "", so the caller cannot tell them from an empty property.
std::string FakeWatcher::item_text(const char* name) {
    GVariant* reply = ask(item_path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return "";
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::string text = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(inner, nullptr)
                           : "";
    g_variant_unref(inner);
    g_variant_unref(reply);
    return text;
}

std::vector<std::pair<int, std::string>> FakeWatcher::menu_items() {
    std::vector<std::pair<int, std::string>> items;
    const char* all_properties[] = {nullptr};
    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
    // all properties.
    GVariant* layout = ask(item_text("Menu"), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, all_properties));
    if (!layout) return items;
    // The reply is (revision, root), and the root is (id, properties, children), hence the indexes
    // 1 and 2. Only these direct children are listed; their own submenus are passed over.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
        const char* label = nullptr;
        const char* type = nullptr;
        // Tested before the label, so a separator reads "-" even if it has one. Children {1: label
        // "Open"}, {2: type "separator"} give (1, "Open"), (2, "-"); an entry with neither is left
        // out. The borrowed strings are copied into items before props is released.
        if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator") {
            items.emplace_back(id, "-");
        } else if (g_variant_lookup(props, "label", "&s", &label)) {
            items.emplace_back(id, label);
        }
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return items;
}

std::vector<std::string> FakeWatcher::menu_labels() {
    std::vector<std::string> labels;
    for (const auto& item : menu_items()) labels.push_back(item.second);
    return labels;
}

// Fetches the menu anew, so the id is the current one, and clicks the first entry whose text
// matches exactly. True means the entry was found, even if the item did not answer the event.
bool FakeWatcher::click(const std::string& label) {
    for (const auto& [id, text] : menu_items()) {
        if (text != label) continue;
        GVariant* sent = ask(item_text("Menu"), "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (sent) g_variant_unref(sent);
        return true;
    }
    return false;
}

void FakeWatcher::call(GDBusConnection*, const char* sender, const char*, const char*,
                       const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                       gpointer self) {
    auto* w = static_cast<FakeWatcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        // The item is reached through the sender's unique name whatever the argument says; the
        // argument only decides the path. "/my/item" is taken as the path, while a bus name such
        // as "org.example.Item" gives "/StatusNotifierItem". A later registration replaces the
        // earlier one.
        w->item_bus = sender;
        w->item_path = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeWatcher::property(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError**, gpointer self) {
    const std::string n = name;
    // True from the start, whether or not a host has registered, so items find a tray to show
    // themselves in.
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    const auto* w = static_cast<FakeWatcher*>(self);
    // What remains of the declared properties is the item list. It holds the bus name of the last
    // registered item, or nothing before the first registration.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!w->item_bus.empty()) g_variant_builder_add(&items, "s", w->item_bus.c_str());
    return g_variant_builder_end(&items);
}

}  // namespace tray_host
