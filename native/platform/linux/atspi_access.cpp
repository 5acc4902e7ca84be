// Shared AT-SPI reads: errors, texts, states and an application's window.
#include "atspi_access.h"

namespace platform::atspi {

// Turns what libatspi hands back into owned C++ values and finds a process's window, keeping an
// application that did not answer apart from one that has nothing to offer. window_of_pid goes
// from desktop to application to window, passes the errors it collects through no_answer and tests
// for the active state through States. no_answer is true for the IPC error alone but clears any
// error it is given, so one GError variable can serve call after call.
bool no_answer(GError*& error) {
    if (error == nullptr) return false;
    // libatspi's error domain and its IPC code ("timeout from dbind") are not in its headers.
    static const GQuark atspi_error = g_quark_from_static_string("atspi_error");
    constexpr int kIpc = 1;
    const bool ipc = error->domain == atspi_error && error->code == kIpc;
    g_clear_error(&error);
    return ipc;
}

std::string take_text(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string number_text(double v) {
    std::string out = std::to_string(v);
    // std::to_string gives six decimals: 50 comes as "50.000000", loses its zeros, then its point,
    // and ends as "50". 0 ends as "0", because the search stops at the point.
    out.erase(out.find_last_not_of('0') + 1);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

States::States(AtspiAccessible* a) : set_(atspi_accessible_get_state_set(a)) {}

States::~States() {
    if (set_) g_object_unref(set_);
}

bool States::has(AtspiStateType s) const {
    return set_ != nullptr && atspi_state_set_contains(set_, s);
}

bool States::told() const {
    return set_ != nullptr && !atspi_state_set_is_empty(set_);
}

Ref window_of_pid(int pid, bool* hung) {
    *hung = false;
    if (pid < 1) return nullptr;
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    Ref app;
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps && !app; ++i) {
        Ref a(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (a && int(atspi_accessible_get_process_id(a.get(), nullptr)) == pid) app = std::move(a);
    }
    // *hung is still false here, so a process that is not on the desktop reads as having no
    // window, not as hung.
    if (!app) return nullptr;
    GError* error = nullptr;
    // A count the application did not give comes back as -1, not always with an error.
    const int windows = atspi_accessible_get_child_count(app.get(), &error);
    if (no_answer(error) || windows < 0) {
        *hung = true;
        return nullptr;
    }
    Ref first;
    for (int i = 0; i < windows; ++i) {
        Ref w(atspi_accessible_get_child_at_index(app.get(), i, &error));
        if (no_answer(error)) {
            *hung = true;
            return nullptr;
        }
        if (!w) continue;
        // An active window ends the search at once; the first one found is kept only as the
        // fallback.
        if (States(w.get()).has(ATSPI_STATE_ACTIVE)) return w;
        if (!first) first = std::move(w);
    }
    return first;
}

}  // namespace platform::atspi
