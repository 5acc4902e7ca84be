#pragma once
// The baseline of the shell's and the application's start-up benchmarks: a bare GTK window with
// a web view on the embedded UI's page, served under a scheme of its own, without the shell.
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

struct BareView {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Shows the window (1280 x 800, with `role` unless null) and starts loading `page` ("/index.html")
// of the embedded UI. After gtk_init, on the main thread.
BareView open_bare_ui_page(const std::string& page, const char* role = nullptr);
