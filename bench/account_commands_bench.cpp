// The account commands through the dispatcher against the local account service on loopback,
// behind a proxy of the bench's own that can hold the password-reset requests:
// - auth_sign_in against one bare Argon2id stretch of the same costs (the ratio: at most 1.3);
// - the p99 of auth_me while four auth_sign_in and eight auth_reset_start (each held 10 s at the
//   proxy) run, against the p99 of auth_me alone (at most 2x). Flows run on the growing blocking
//   pool, so the held ones must not delay the others;
// - the QR hand-over from a second account client of the bench (the approver, its book set up):
//   T, from the approver's confirm answered to the new device's auth_qr_finish answered while it
//   polls auth_qr_status every 1000 ms as the page does, against F, the same with the finish sent
//   as soon as the confirm is answered (p95 of T - 1000 ms at most 2x the median F).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "account/opaque_ksf.h"
#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "app_account/fake_access.h"
#include "base/clock.h"
#include "platform/headless/executor.h"
#include "support/child_process.h"
#include "support/dispatch_call.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "someone@example.org";
constexpr const char* kPassword = "a long bench passphrase";
constexpr const char* kApproverEmail = "approver@example.org";

// Forwards every request to the service; holds POST "/v1/auth/password/reset" while `hold`.
class Proxy {
  public:
    Proxy(int service_port) : service_port_(service_port) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        const auto forward = [this](const httplib::Request& req, httplib::Response& res) {
            if (hold && req.path == "/v1/auth/password/reset")
                std::this_thread::sleep_for(std::chrono::seconds(10));
            httplib::Client service("127.0.0.1", service_port_);
            httplib::Headers headers;
            for (const char* name : {"DPoP", "Authorization"})
                if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
            auto answer = req.method == "GET"      ? service.Get(req.path, headers)
                          : req.method == "PUT"    ? service.Put(req.path, headers, req.body, "application/json")
                          : req.method == "DELETE" ? service.Delete(req.path, headers)
                                                   : service.Post(req.path, headers, req.body, "application/json");
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            res.set_content(answer->body, answer->get_header_value("Content-Type"));
        };
        server_.Get(".*", forward);
        server_.Post(".*", forward);
        server_.Put(".*", forward);
        server_.Delete(".*", forward);
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Proxy() {
        server_.stop();
        thread_.join();
    }

    int port = 0;
    std::atomic<bool> hold{false};

  private:
    int service_port_;
    httplib::Server server_;
    std::thread thread_;
};

class Rig {
  public:
    Rig() : dir_("halvane-account-bench") {
        const int port = test_support::free_tcp_port();
        proxy_ = std::make_unique<Proxy>(port);
        const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_->port);
        if (!service_.start({HALVANE_ACCOUNT_BIN, "--listen", "127.0.0.1:" + std::to_string(port),
                             "--state", dir_.path() + "/account", "--public-url", proxy_url}))
            throw std::runtime_error("halvane-account did not start");
        for (int i = 0; i < 500 && !httplib::Client("127.0.0.1", port).Get("/"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shell_.fake_folders.cache = shell::Folder::at(dir_.path() + "/cache");
        account_ = account_at(proxy_url);
        dispatcher_ = dispatcher_for(*account_);
        sign_up(*dispatcher_, kEmail);
        approver_account_ = account_at(proxy_url);
        approver_ = dispatcher_for(*approver_account_);
        sign_up(*approver_, kApproverEmail);
        auto client = account::client(*approver_account_).value();
        if (auto failed = client->book_setup_at(client->identity_epoch().value()))
            throw std::runtime_error("the approver's book was not set up: " + failed->code);
    }
    ~Rig() { runtime_.join(); }

    std::future<json> send(const std::string& name, json args = json::object()) {
        return test_support::dispatch_call(*dispatcher_, name, std::move(args));
    }
    // The answer's value; throws on a failed call or a failed flow.
    json call(const std::string& name, json args = json::object()) {
        return call_on(*dispatcher_, name, std::move(args));
    }
    // The same on the approving device.
    json approve(const std::string& name, json args = json::object()) {
        return call_on(*approver_, name, std::move(args));
    }

    Proxy& proxy() { return *proxy_; }

  private:
    // An account state over a keychain in memory, and a dispatcher with every body on it.
    static std::unique_ptr<account::Account> account_at(const std::string& url) {
        return account::Account::start({.api_url = url,
                                        .access = std::make_shared<test_support::FakeAccess>(),
                                        .version = "1.0.0",
                                        .clock = &base::SystemClock::instance(),
                                        .api_options = {}});
    }
    std::unique_ptr<app::dispatch::Dispatcher> dispatcher_for(account::Account& account) {
        auto made = std::make_unique<app::dispatch::Dispatcher>(
            app::dispatch::Context{.shell = &shell_,
                                   .app = &shell_,
                                   .account = &account,
                                   .updates = nullptr,
                                   .binding = nullptr,
                                   .mcp = nullptr,
                                   .main_window = {},
                                   .application = nullptr},
            runtime_);
        app::attach_all(*made);
        return made;
    }

    json call_on(app::dispatch::Dispatcher& d, const std::string& name, json args) {
        const json answer = test_support::dispatch_call(d, name, std::move(args)).get();
        const json value = answer.value("value", json());
        if (!answer.at("ok") || (value.is_object() && value.value("ok", true) == false))
            throw std::runtime_error(name + ": " + answer.dump());
        return value;
    }

    void sign_up(app::dispatch::Dispatcher& d, const char* email) {
        const std::string pending = call_on(d, "auth_sign_up", {{"email", email},
                                                          {"password", kPassword},
                                                          {"terms", true},
                                                          {"personalData", true},
                                                          {"lang", "en"}})["pending"];
        std::ifstream mail(dir_.path() + "/account/mail.txt");
        std::string who, code;
        while (mail >> who >> code) {
        }
        call_on(d, "auth_verify_email", {{"pending", pending}, {"code", code}});
        call_on(d, "auth_finish_sign_up", {{"pending", pending}, {"skipTotp", true}});
    }

    test_support::TempDir dir_;
    test_support::ChildProcess service_;
    std::unique_ptr<Proxy> proxy_;
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor executor_{clock_};
    shell::headless::FakeShell shell_{executor_};
    app::dispatch::Runtime runtime_{2};
    std::unique_ptr<account::Account> account_;
    std::unique_ptr<app::dispatch::Dispatcher> dispatcher_;
    std::unique_ptr<account::Account> approver_account_;
    std::unique_ptr<app::dispatch::Dispatcher> approver_;
};

Rig& rig() {
    static Rig r;
    return r;
}

// The median wall time of n runs of f, in ms.
template <class F>
double median_ms(int n, F f) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void sign_in_against_argon2id() {
    Rig& r = rig();
    std::array<uint8_t, opaque::kHashBytes> in{}, out{};
    const double bare = median_ms(7, [&] {
        if (!opaque::argon2id_stretch(in, out)) throw std::runtime_error("argon2id failed");
    });
    const double sign_in = median_ms(7, [&] {
        r.call("auth_sign_in", {{"email", kEmail}, {"password", kPassword}});
    });
    std::printf("auth_sign_in %.1f ms, bare Argon2id %.1f ms (medians of 7): %.2fx\n", sign_in,
                bare, sign_in / bare);
}

// The median and the p99 of n auth_me calls one after another, in ms.
std::pair<double, double> me_times(Rig& r, int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        r.call("auth_me");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[static_cast<size_t>(n * 99 / 100)]};
}

void me_under_load() {
    Rig& r = rig();
    const auto [idle_median, idle] = me_times(r, 200);
    r.proxy().hold = true;
    std::vector<std::future<json>> load;
    for (int i = 0; i < 8; ++i) load.push_back(r.send("auth_reset_start", {{"email", kEmail}}));
    for (int i = 0; i < 4; ++i)
        load.push_back(r.send("auth_sign_in", {{"email", kEmail}, {"password", kPassword}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the load has begun
    const auto [loaded_median, loaded] = me_times(r, 200);
    for (auto& f : load) f.get();
    r.proxy().hold = false;
    std::printf("auth_me p99: idle %.2f ms (median %.2f), under 4 sign-ins and 8 held resets "
                "%.2f ms (median %.2f): %.2fx\n",
                idle, idle_median, loaded, loaded_median, loaded / idle);
}

// A request id of the page's form (36 characters).
std::string request_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// One hand-over: the time from the approver's confirm answered to the finish answered, in ms.
// poll_ms: the new device polls the status that often before finishing; 0: it finishes at once.
double hand_over(Rig& r, int n, int poll_ms) {
    const std::string request = request_id(n);
    const std::string payload = r.call("auth_qr_start", {{"request", request}})["payload"];
    const std::string owner = r.approve("auth_qr_inspect", {{"payload", payload}})["owner"];
    std::atomic<bool> confirmed{false};
    Clock::time_point confirmed_at;
    std::thread approver([&] {
        // The approver confirms at a point of the poll cycle that the bench does not choose.
        std::this_thread::sleep_for(std::chrono::milliseconds(n * 97 % 1000));
        r.approve("auth_qr_confirm", {{"owner", owner}});
        confirmed_at = Clock::now();
        confirmed = true;
    });
    if (poll_ms > 0) {
        while (r.call("auth_qr_status", {{"request", request}})["state"] != "approved")
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    } else {
        while (!confirmed) std::this_thread::yield();
    }
    approver.join();
    r.call("auth_qr_finish", {{"request", request}});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - confirmed_at).count();
    r.call("auth_qr_cancel", {{"request", request}});  // signs the new device out again
    return ms;
}

void qr_hand_over() {
    Rig& r = rig();
    std::vector<double> polled, at_once;
    for (int i = 0; i < 10; ++i) polled.push_back(hand_over(r, 2 * i, 1000) - 1000);
    for (int i = 0; i < 10; ++i) at_once.push_back(hand_over(r, 2 * i + 1, 0));
    std::sort(polled.begin(), polled.end());
    std::sort(at_once.begin(), at_once.end());
    const double p95 = polled[polled.size() * 95 / 100];
    const double median = at_once[at_once.size() / 2];
    std::printf("QR hand-over: p95 of (T - 1000 ms) %.1f ms, median F %.1f ms (10 runs each): "
                "%.2fx\n", p95, median, p95 / median);
}

}  // namespace

int main() {
    sign_in_against_argon2id();
    me_under_load();
    qr_hand_over();
    return 0;
}
