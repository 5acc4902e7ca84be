#pragma once
// The tray icon through libayatana-appindicator3 (StatusNotifierItem with a D-Bus menu). The
// indicator has no tooltip: its title stands in.
#include <memory>
#include <string>

#include "app/shell/tray.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace shell::gtk {

class TrayIndicator final : public Tray {
  public:
    // `icon_png`: the icon's absolute path. Main thread, after gtk_init.
    TrayIndicator(const std::string& id, const std::string& icon_png);
    ~TrayIndicator() override;
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    void set_title(const std::string& title) override;
    void set_items(const std::vector<TrayItem>& items) override;
    bool host_present() const override { return host_present_; }

  private:
    static void on_connection(AppIndicator*, int connected, void* self);
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    bool host_present_ = false;
};

}  // namespace shell::gtk
