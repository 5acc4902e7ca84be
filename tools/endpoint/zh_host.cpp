// The host context mode of halvane-endpoint: the context's main hop runs on the main thread, the
// tool's loop (answers, statistics, the end) on another.
#include "zh_host.h"

#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "clipboard.h"
#include "desk/host_platform.h"
#include "platform/linux_clipboard.h"
#include "desk/zh.h"
#include "lines.h"

namespace tool {
namespace {

// Carries requests from on_request to serve. mu guards to_answer; answer is set before the host
// starts and is only read afterwards.
struct HostState {
    Answer answer = Answer::prompt;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<uint64_t> to_answer;
};

// The host context's own control handler, wrapped so that every control is printed first.
zn_on_control g_inner_control = nullptr;

// The user pointer belongs to the inner handler and is passed on unchanged, which is why that
// handler is kept in a global and not reached through user.
void print_and_pass(void* user, const char* key, const char* value) {
    print_control(key, value);
    if (g_inner_control != nullptr) g_inner_control(user, key, value);
}

int on_request(void* user, const RequestRecord* r) {
    auto* s = static_cast<HostState*>(user);
    print_request(r);
    // Declining is settled here with 0, so the request does not enter the queue.
    if (s->answer == Answer::decline) return 0;
    std::lock_guard hold(s->mu);
    s->to_answer.push_back(r->ask_number);
    s->cv.notify_all();
    return -1;  // answered through the host context, with the rights
}

void on_gone(void*, uint64_t ask, uint32_t code) {
    print_gone(ask, code);
}

// The result borrows the strings of o and the password through raw pointers. Both must stay alive
// and unmoved while it is in use.
HostConfig host_config(const Options& o, HostState* s, const char* password) {
    HostConfig c{};
    c.rendezvous_host = o.rv_host.c_str();
    c.rendezvous_port = int32_t(o.rv_port);
    c.state_dir = o.state_dir.c_str();
    // An empty name is passed as null, as the caller does for an empty password.
    c.name = o.name.empty() ? nullptr : o.name.c_str();
    c.password = password;
    c.allow_requests = o.answer == Answer::none ? 0 : 1;
    c.capture_width = o.capture_width;
    c.user = s;
    c.status_cb = [](void*, uint32_t code, const char* text) { print_status(code, text); };
    c.session_cb = [](void*, int32_t up) { print_session(up); };
    return c;
}

bool accept_next(const Options& o, uint64_t ask) {
    if (o.answer == Answer::accept) return true;
    std::printf("accept request %llu? [y/n]\n", static_cast<unsigned long long>(ask));
    std::fflush(stdout);
    std::string line;
    // Blocks until a line arrives. At end of input the line stays empty, which counts as no.
    std::getline(std::cin, line);
    return line == "y" || line == "yes";
}

// The tool's loop: answers requests until interrupted.
void serve(zh* h, const Options& o, HostState& s) {
    std::unique_lock hold(s.mu);
    while (!g_interrupted) {
        while (!s.to_answer.empty()) {
            const uint64_t ask = s.to_answer.front();
            s.to_answer.pop_front();
            // The lock is released while answering, since accept_next may wait for a person and
            // on_request needs the same mutex to queue further requests. The front entry has
            // already been copied and removed, so the queue may change meanwhile.
            hold.unlock();
            AnswerResult r{};
            const uint32_t code = zh_answer_request(h, ask, accept_next(o, ask), o.right_input,
                                                    o.right_clipboard, o.right_files, &r);
            std::printf("answered %llu: code %u\n", static_cast<unsigned long long>(ask), code);
            std::fflush(stdout);
            hold.lock();
        }
        // The limit of 100 ms lets the loop notice g_interrupted without a notification. A wake-up
        // with nothing queued just goes round again.
        s.cv.wait_for(hold, std::chrono::milliseconds(100));
    }
}

}  // namespace

int run_zh_host(const Options& o) {
    // Must come before gtk_init_check below, which opens the display named by this variable. The 1
    // replaces a value that is already set.
    setenv("DISPLAY", o.display.c_str(), 1);
    std::string password;
    if (o.password_stdin) std::getline(std::cin, password);
    // getline removes the newline but leaves the carriage return of a CRLF line: "abc\r\n" is read
    // as "abc\r" and becomes "abc". Later lines of the same input serve as answers to requests.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    HostState s;
    s.answer = o.answer;
    desk::HostPlatform p = desk::default_host_platform();
    auto executor = desk::default_thread_executor();
    // --clipboard: GTK's loop is the main thread's, and the host's clipboard is the display's.
    std::shared_ptr<platform::GlibExecutor> glib;
    std::shared_ptr<desk::place::Place> place;
    if (o.clipboard) {
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fprintf(stderr, "halvane-endpoint: --clipboard needs the display %s\n", o.display.c_str());
            return 2;
        }
        glib = std::make_shared<platform::GlibExecutor>();
        p.executor = glib;
        // Captures a raw pointer; the local glib keeps the executor alive until this function
        // returns.
        p.run_main_sync = [g = glib.get()](platform::Job job) { platform::run_on_main(*g, job); };
        p.clipboard = [](const std::string& selection) { return platform::make_gtk_clipboard(selection); };
        place = install_place(o, *glib);
    }
    // The original start function is copied out before the member is replaced, because the wrapper
    // calls it. Looking it up through p at call time would find the wrapper itself.
    auto start = p.endpoint.start;
    p.endpoint.start = [start](const EndpointConfig* cfg, const RequestQueueConfig* q,
                               zn_admission_fn a, void* u) {
        // The incoming config is const, so the handler is swapped in a copy. The old handler is
        // stored before start is called, ready for a control that arrives at once.
        EndpointConfig c = *cfg;
        g_inner_control = c.on_control;
        c.on_control = print_and_pass;
        return start(&c, q, a, u);
    };
    const HostConfig hc = host_config(o, &s, password.empty() ? nullptr : password.c_str());
    RequestQueueConfig q{};
    q.size = sizeof q;
    q.slots = o.slots;
    q.user = &s;
    q.on_incoming = on_request;
    q.on_gone = on_gone;
    zh* h = desk::zh_start_on(std::move(p), &hc, &q, nullptr, nullptr);
    // Done before the null check, so the password is wiped whether or not the host started.
    zn_wipe(password.data(), password.size());
    if (h == nullptr) {
        std::fprintf(stderr, "halvane-endpoint: the host did not start\n");
        return 2;
    }
    if (!o.agents) zh_set_allow_agents(h, 0);
    // Two ways to split the threads: with GLib, run_beside_glib takes serve as its job; otherwise
    // serve gets a thread of its own and the main thread runs the executor. There quit_main,
    // called once serve returns, is what lets run_main end.
    if (glib) {
        run_beside_glib(*glib, [&] {
            serve(h, o, s);
            return 0;
        });
    } else {
        std::thread loop([&] {
            serve(h, o, s);
            executor->quit_main();
        });
        executor->run_main();
        // The thread uses h, o, s and executor by reference, so it must have finished before the
        // host is stopped and the locals go away.
        loop.join();
    }
    const int rc = zh_stop_checked(h);
    if (place) desk::clip_set_place(nullptr);
    std::printf("stopped %d\n", rc);
    std::fflush(stdout);
    return rc == 0 ? 0 : 2;
}

}  // namespace tool
