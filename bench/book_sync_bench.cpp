// The address book's sync between two devices of one account, through the dispatcher on the
// headless fake shell against the local account service on loopback:
// - sync: A's book_save answered -> "book-changed" at B -> B's book_load answered, with B
//   approved and watching, 20 event streams open on the service (five per account) and a book of
//   200 computers (about 60 KB); against the baseline of the same run, the client's book_save_at
//   and book_load_at back to back (goals: sync p99 at most baseline p99 + 100 ms; the event's p99
//   at most 50 ms);
// - a cache hit of book_picture_get against a fetch of the same picture (goal: at least 10x
//   faster, and no request).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "app_account/fake_access.h"
#include "base/base64.h"
#include "base/clock.h"
#include "platform/headless/executor.h"
#include "support/child_process.h"
#include "support/dispatch_call.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "a long bench passphrase";
constexpr int kAccounts = 4;
constexpr int kDevicesPerAccount = 5;
constexpr int kRuns = 100;

// An application handle of one device: its own cache folder, and the "book-changed" versions with
// the time each came.
class DeviceHandle final : public shell::AppHandle {
  public:
    explicit DeviceHandle(std::string cache) : cache_(std::move(cache)) {}
    void emit(std::string_view event, const json& payload) override {
        if (event != "book-changed") return;
        std::lock_guard held(lock_);
        seen_[payload.value("version", int64_t{-1})] = Clock::now();
        changed_.notify_all();
    }
    std::optional<std::string> post(std::function<void()> step) override {
        step();
        return std::nullopt;
    }
    shell::Folders folders() const override { return {{}, {}, shell::Folder::at(cache_), {}}; }
    std::optional<std::string> show_item(const std::string&) override { return "none"; }

    Clock::time_point wait_version(int64_t version) {
        std::unique_lock held(lock_);
        if (!changed_.wait_for(held, std::chrono::seconds(20), [&] { return seen_.count(version) > 0; }))
            throw std::runtime_error("no book-changed " + std::to_string(version));
        return seen_[version];
    }

  private:
    std::string cache_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<int64_t, Clock::time_point> seen_;
};

// One device: an account state over a keychain in memory, its handle and a dispatcher.
struct Device {
    std::unique_ptr<DeviceHandle> handle;
    std::unique_ptr<account::Account> account;
    std::unique_ptr<app::dispatch::Dispatcher> dispatcher;
    std::string owner;

    json call(const std::string& name, json args = json::object()) const {
        const json answer = test_support::dispatch_call(*dispatcher, name, std::move(args)).get();
        const json value = answer.value("value", json());
        if (!answer.at("ok") || (value.is_object() && value.value("ok", true) == false))
            throw std::runtime_error(name + ": " + answer.dump());
        return value;
    }
    json owned(const std::string& name, json args = json::object()) const {
        args["owner"] = owner;
        return call(name, std::move(args));
    }
    std::shared_ptr<account::Client> client() const { return account::client(*account).value(); }
};

class Rig {
  public:
    Rig() : dir_("halvane-book-sync-bench") {
        const int port = test_support::free_tcp_port();
        url_ = "http://127.0.0.1:" + std::to_string(port);
        if (!service_.start({HALVANE_ACCOUNT_BIN, "--listen", "127.0.0.1:" + std::to_string(port),
                             "--state", dir_.path() + "/account"}))
            throw std::runtime_error("halvane-account did not start");
        for (int i = 0; i < 500 && !httplib::Client("127.0.0.1", port).Get("/"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Rig() {
        // The watch threads run on detached and read the account states: they stay.
        for (auto& d : devices_) {
            (void)d->account.release();
            (void)d->handle.release();
        }
        runtime_.join();
    }

    Device& device() {
        auto d = std::make_unique<Device>();
        d->handle = std::make_unique<DeviceHandle>(dir_.path() + "/cache" + std::to_string(devices_.size()));
        d->account = account::Account::start({.api_url = url_,
                                              .access = std::make_shared<test_support::FakeAccess>(),
                                              .version = "1.0.0",
                                              .clock = &base::SystemClock::instance(),
                                              .api_options = {}});
        d->dispatcher = std::make_unique<app::dispatch::Dispatcher>(
            app::dispatch::Context{.shell = &shell_,
                                   .app = d->handle.get(),
                                   .account = d->account.get(),
                                   .updates = nullptr,
                                   .binding = nullptr,
                                   .mcp = nullptr,
                                   .main_window = {},
                                   .application = nullptr},
            runtime_);
        app::attach_all(*d->dispatcher);
        devices_.push_back(std::move(d));
        return *devices_.back();
    }

    // A new account's first device, signed up, its book set up.
    Device& sign_up(const std::string& email) {
        Device& d = device();
        const std::string pending = d.call("auth_sign_up", {{"email", email},
                                                            {"password", kPassword},
                                                            {"terms", true},
                                                            {"personalData", true},
                                                            {"lang", "en"}})["pending"];
        std::ifstream mail(dir_.path() + "/account/mail.txt");
        std::string who, code, last;
        while (mail >> who >> code)
            if (who == email) last = code;
        d.call("auth_verify_email", {{"pending", pending}, {"code", last}});
        d.call("auth_finish_sign_up", {{"pending", pending}, {"skipTotp", true}});
        open(d);
        d.owned("book_setup");
        return d;
    }
    // Another device of the account, signed in (its book locked).
    Device& sign_in(const std::string& email) {
        Device& d = device();
        const json started = d.call("auth_sign_in", {{"email", email}, {"password", kPassword}});
        d.call("auth_verify", {{"challenge", started["challenge"]}, {"code", ""}, {"backup", false}});
        open(d);
        return d;
    }
    static void open(Device& d) { d.owner = d.call("book_open")["owner"]; }

    // The approval of `pending` by `by`, as the account screen does it.
    static void approve(Device& by, Device& pending) {
        const std::string code = pending.owned("book_status")["code"];
        const json devices = by.call("devices_list")["devices"];
        for (const json& listed : devices)
            if (listed["status"] == "pending" && listed["code"] == code)
                by.call("device_approve", {{"id", listed["id"]}, {"code", code}});
        const json status = pending.owned("book_status");
        if (status["state"] != "unlocked")
            throw std::runtime_error("the device was not approved: " + status.dump() + " " +
                                     by.call("devices_list").dump());
    }

    std::string cache_of(size_t device) const { return dir_.path() + "/cache" + std::to_string(device); }

  private:
    test_support::TempDir dir_;
    test_support::ChildProcess service_;
    std::string url_;
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor executor_{clock_};
    shell::headless::FakeShell shell_{executor_};
    app::dispatch::Runtime runtime_{4};
    std::vector<std::unique_ptr<Device>> devices_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

json book_of(int computers) {
    json list = json::array();
    for (int i = 0; i < computers; ++i)
        list.push_back({{"id", "computer-" + std::to_string(i)},
                        {"name", "Workstation number " + std::to_string(i)},
                        {"address", std::to_string(100000000 + i)},
                        {"group", "group-" + std::to_string(i % 7)},
                        {"tags", {"office", "linux"}},
                        {"note", "third floor, by the window, ask before connecting"},
                        {"wallpaper", std::string(32, 'a')},
                        {"pair", {{"secret", std::string(64, 'b')}, {"host_key", std::string(64, 'c')}}}});
    return {{"computers", list}, {"groups", json::array()}, {"tags", json::array()}};
}

}  // namespace

int main() {
    Rig rig;
    // Four accounts of five watching devices each; the first account's first two are A and B.
    std::vector<Device*> firsts;
    Device* a = nullptr;
    Device* b = nullptr;
    for (int n = 0; n < kAccounts; ++n) {
        const std::string email = "sync" + std::to_string(n) + "@example.org";
        Device& first = rig.sign_up(email);
        first.owned("book_watch");
        for (int i = 1; i < kDevicesPerAccount; ++i) {
            Device& other = rig.sign_in(email);
            if (n == 0 && i == 1) {
                Rig::approve(first, other);
                b = &other;
            }
            other.owned("book_watch");
        }
        if (n == 0) a = &first;
    }
    const json book = book_of(200);
    std::printf("book of 200 computers: %zu bytes of JSON; %d event streams\n", book.dump().size(),
                kAccounts * kDevicesPerAccount);

    int64_t version = 0;
    std::vector<double> sync, event;
    for (int i = 0; i < kRuns; ++i) {
        a->owned("book_save", {{"expected", version}, {"book", book}});
        const auto saved = Clock::now();
        ++version;
        const auto seen = b->handle->wait_version(version);
        b->owned("book_load");
        const auto loaded = Clock::now();
        event.push_back(ms(seen - saved));
        sync.push_back(ms(loaded - saved));
    }
    // The same two flows straight on the clients, back to back.
    std::vector<double> baseline;
    const auto ca = a->client();
    const auto cb = b->client();
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        auto saved = ca->book_save_at(ca->book_owner_generation(a->owner).value(), version, book);
        if (!saved) throw std::runtime_error("book_save_at: " + saved.error().code);
        version = saved.value();
        auto loaded = cb->book_load_at(cb->book_owner_generation(b->owner).value());
        if (!loaded) throw std::runtime_error("book_load_at: " + loaded.error().code);
        baseline.push_back(ms(Clock::now() - start));
    }
    const double sync99 = percentile(sync, 0.99), base99 = percentile(baseline, 0.99);
    const double event99 = percentile(event, 0.99);
    std::printf("sync p99 %.1f ms (median %.1f), baseline save+load p99 %.1f ms (median %.1f): %s\n",
                sync99, percentile(sync, 0.5), base99, percentile(baseline, 0.5),
                sync99 <= base99 + 100 ? "within 100 ms" : "OVER the goal");
    std::printf("book-changed at B p99 %.1f ms (median %.1f): %s\n", event99, percentile(event, 0.5),
                event99 <= 50 ? "within 50 ms" : "OVER the goal");

    // Pictures: B's cache holds the sealed picture after a fetch; removing it makes the next get
    // fetch again.
    std::vector<uint8_t> jpeg(30000);
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 31);
    const std::string hash =
        a->owned("book_picture_put", {{"computerId", "computer-1"}, {"jpeg", base::to_base64(jpeg)}})["hash"];
    const json get = {{"computerId", "computer-1"}, {"hash", hash}};
    const std::filesystem::path pictures = rig.cache_of(1) + "/pictures";
    std::vector<double> fetch, hit;
    for (int i = 0; i < 30; ++i) {
        std::filesystem::remove_all(pictures);
        auto start = Clock::now();
        if (b->owned("book_picture_get", get)["jpeg"].is_null()) throw std::runtime_error("no picture");
        fetch.push_back(ms(Clock::now() - start));
        start = Clock::now();
        b->owned("book_picture_get", get);
        hit.push_back(ms(Clock::now() - start));
    }
    const double f = percentile(fetch, 0.5), h = percentile(hit, 0.5);
    std::printf("book_picture_get: fetch median %.2f ms, cache hit median %.2f ms: %.1fx %s\n", f, h,
                f / h, f >= 10 * h ? "(goal 10x met)" : "(goal 10x NOT met)");
    return 0;
}
