#pragma once
// A StatusNotifierWatcher on its own connection to the session bus, as a desktop's tray host
// would run it, and a client that talks to the registered item as the host does. Runs on the
// thread's default main context; calls wait for their replies by iterating it.
#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

namespace tray_host {

class FakeWatcher {
  public:
    FakeWatcher();
    ~FakeWatcher();
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    // False when there is no session bus.
    bool ok() const { return bus_ != nullptr; }
    // The watcher's name is ours on the bus.
    bool owned() const { return owned_; }

    // A text property of the registered item; empty when it has none.
    std::string item_text(const char* name);
    // The menu's entries as the host reads them: id and label, "-" for a separator.
    std::vector<std::pair<int, std::string>> menu_items();
    std::vector<std::string> menu_labels();
    // Clicks the entry labelled `label`, as the host does; false when there is none.
    bool click(const std::string& label);

    // The registered item's bus name and object path; empty before it registers.
    std::string item_bus, item_path;

  private:
    // Calls a method of the registered item (or its menu) and waits for the reply; null on
    // failure.
    GVariant* ask(const std::string& path, const char* iface, const char* method, GVariant* args);
    static void call(GDBusConnection*, const char* sender, const char*, const char*,
                     const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer self);
    static GVariant* property(GDBusConnection*, const char*, const char*, const char*,
                              const char* name, GError**, gpointer self);

    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    guint object_ = 0, owner_ = 0;
    bool owned_ = false;
};

}  // namespace tray_host
