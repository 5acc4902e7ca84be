// The AT-SPI tree of the session. libatspi is not made for several threads: one thread of ours
// makes every call, after it has found the session's accessibility bus answering (without one,
// the library's start would wait on D-Bus).
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "atspi_access.h"
#include "platform/accessibility.h"

namespace platform {
namespace {

constexpr int kBusCheckMs = 500;
constexpr int kCallMs = 1000;

// The accessibility bus's launcher answers on the session bus. A session bus that is not named in
// the environment is not looked for: that would start one.
bool a11y_bus_answers() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusCheckMs, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

using Ref = GObjectPtr<AtspiAccessible>;

bool showing(AtspiAccessible* a) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    return shown;
}

bool covers(AtspiAccessible* a, int x, int y) {
    AtspiComponent* c = atspi_accessible_get_component_iface(a);
    if (c == nullptr) return false;
    const bool in = atspi_component_contains(c, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(c);
    return in;
}

// The deepest element at the point below `top`.
Ref deepest(Ref a, int x, int y) {
    for (int depth = 0; depth < 64; ++depth) {
        AtspiComponent* c = atspi_accessible_get_component_iface(a.get());
        if (c == nullptr) break;
        AtspiAccessible* inner =
            atspi_component_get_accessible_at_point(c, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr);
        g_object_unref(c);
        if (inner == nullptr || inner == a.get()) {
            if (inner) g_object_unref(inner);
            break;
        }
        a.reset(inner);
    }
    return a;
}

// The showing top-level window at the point, the active one first.
Ref window_at(int x, int y) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    Ref found;
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        // Our own windows are not asked: the thread that answers for them may be the one
        // waiting for this answer.
        if (!app || atspi_accessible_get_process_id(app.get(), nullptr) == guint(getpid()))
            continue;
        const int windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (int j = 0; j < windows; ++j) {
            Ref w(atspi_accessible_get_child_at_index(app.get(), j, nullptr));
            if (!w || !showing(w.get()) || !covers(w.get(), x, y)) continue;
            AtspiStateSet* states = atspi_accessible_get_state_set(w.get());
            const bool active = states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
            if (states) g_object_unref(states);
            if (active) return w;
            if (!found) found = std::move(w);
        }
    }
    return found;
}

std::string text_of(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// The DocURL of the nearest document up from `a`.
std::string document_url(AtspiAccessible* start) {
    Ref a(ATSPI_ACCESSIBLE(g_object_ref(start)));
    for (int depth = 0; a && depth < 64; ++depth) {
        if (AtspiDocument* doc = atspi_accessible_get_document_iface(a.get())) {
            std::string url = text_of(atspi_document_get_document_attribute_value(
                doc, const_cast<gchar*>("DocURL"), nullptr));
            g_object_unref(doc);
            if (!url.empty()) return url;
        }
        a.reset(atspi_accessible_get_parent(a.get(), nullptr));
    }
    return {};
}

std::optional<ElementAt> element_at_now(int x, int y) {
    Ref w = window_at(x, y);
    if (!w) return std::nullopt;
    Ref e = deepest(std::move(w), x, y);
    ElementAt out;
    out.name = text_of(atspi_accessible_get_name(e.get(), nullptr));
    out.role = text_of(atspi_accessible_get_role_name(e.get(), nullptr));
    out.document_url = document_url(e.get());
    return out;
}

class AtspiTree final : public Accessibility {
  public:
    AtspiTree() : thread_([this] { run(); }) {}
    ~AtspiTree() override {
        {
            std::lock_guard hold(mu_);
            quit_ = true;
            wake_.notify_all();
        }
        thread_.join();
    }
    AtspiTree(const AtspiTree&) = delete;
    AtspiTree& operator=(const AtspiTree&) = delete;

    std::optional<ElementAt> element_at(int x, int y, int timeout_ms) override {
        auto result = std::make_shared<std::promise<std::optional<ElementAt>>>();
        auto answer = result->get_future();
        post(kCallMs, [result, x, y](bool up) {
            result->set_value(up ? element_at_now(x, y) : std::nullopt);
        });
        if (answer.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }

    // These two wait for their job: every call in it is bounded by call_ms, and a walk by its
    // own deadline.
    std::optional<FocusedField> focused_field(int pid, int call_ms) override {
        std::promise<std::optional<FocusedField>> result;
        post(call_ms, [&result, pid, call_ms](bool up) {
            result.set_value(up ? atspi::focused_field_now(pid, call_ms) : std::nullopt);
        });
        return result.get_future().get();
    }

    WindowWalk walk_window(int pid, int call_ms,
                           const std::function<int(ElementTree&)>& walk) override {
        std::promise<WindowWalk> result;
        post(call_ms, [&result, &walk, pid](bool up) {
            result.set_value(up ? atspi::walk_window_now(pid, walk) : WindowWalk::denied);
        });
        return result.get_future().get();
    }

  private:
    struct Job {
        int call_ms;
        std::function<void(bool)> run;
    };

    void post(int call_ms, std::function<void(bool)> job) {
        std::lock_guard hold(mu_);
        jobs_.push_back({call_ms, std::move(job)});
        wake_.notify_all();
    }

    void run() {
        bool up = false;
        auto last_try = std::chrono::steady_clock::time_point();
        for (;;) {
            Job job;
            {
                std::unique_lock hold(mu_);
                wake_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
                if (quit_) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // A session without the bus may get one later: it is looked for again after a minute.
            const auto now = std::chrono::steady_clock::now();
            if (!up &&
                (last_try == decltype(last_try)() || now - last_try > std::chrono::minutes(1))) {
                last_try = now;
                up = a11y_bus_answers() && atspi_init() >= 0;
            }
            // The time-out is the library's, for every call: each job sets its own.
            if (up) atspi_set_timeout(job.call_ms, job.call_ms);
            job.run(up);
        }
        if (up) atspi_exit();
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<Accessibility> linux_accessibility() {
    static const auto tree = std::make_shared<AtspiTree>();
    return tree;
}

}  // namespace platform
