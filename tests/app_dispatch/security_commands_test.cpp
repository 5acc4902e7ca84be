// The security screen's and QR sign-in's commands through the dispatcher on the headless fake
// shell, against a small scripted account service: a deletion that went through stops the host,
// one the service refused leaves it running; the QR capability probe's answers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "account/b64_field.h"
#include "account/opaque_types.h"
#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "app_account/fake_access.h"
#include "app_engine/host_fixture.h"
#include "base/base64.h"
#include "platform/headless/executor.h"
#include "support/dispatch_call.h"

namespace {

using nlohmann::json;

// A service on loopback that answers each "METHOD PATH" with a fixed status and body, and counts
// what reached it.
class Scripted {
  public:
    // The pre-routing handler settles every request itself, so no route is ever registered with
    // the server. The constructor returns only once the server reports that it is running, so
    // url() can be used at once.
    Scripted() {
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const std::string key = req.method + " " + req.path;
            // Requests are handled on the server's threads while the test thread calls answer()
            // and seen(), so the routes and the count are touched only under this mutex.
            std::lock_guard lock(mutex_);
            // Counted before the lookup, so a request that has no scripted answer and gets 404
            // still shows up in seen().
            ++seen_;
            auto found = routes_.find(key);
            if (found == routes_.end()) {
                res.status = 404;
                return httplib::Server::HandlerResponse::Handled;
            }
            res.status = found->second.first;
            // A null body sends the bare status, which is what the 204 of a finished deletion
            // needs.
            if (!found->second.second.is_null())
                res.set_content(found->second.second.dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        });
        // The system picks a free port. Binding happens before the listening thread starts, so
        // port_ is already set and is not written again.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // stop() makes the listening call return. Without it the join would wait forever, and a thread
    // still joinable at its destruction would terminate the process.
    ~Scripted() {
        server_.stop();
        thread_.join();
    }
    // A second call for the same request replaces the first answer, which is how the case loops
    // below script the service anew for each case.
    void answer(const std::string& request, int status, json body = nullptr) {
        std::lock_guard lock(mutex_);
        routes_[request] = {status, std::move(body)};
    }
    int seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::pair<int, json>> routes_;
    int seen_ = 0;
};

class SecurityCommands : public apptest::HostFixture {
  protected:
    // The dispatcher with every body over an account signed in at the scripted service.
    void start() {
        // The stored owner equals the id in the scripted refresh reply, "acct-1", so the stored
        // token and the account the service reports agree. The device keys are 64 bytes of value 7
        // in base64.
        access_->items["account-refresh-token"] = "r";
        access_->items["account-refresh-owner"] = "acct-1";
        access_->items["device-keys"] = base::to_base64(std::vector<uint8_t>(64, 7));
        service_.answer("POST /v1/auth/refresh", 200,
                        {{"access_token", "a"},
                         {"refresh_token", "r"},
                         {"expires_in", 900},
                         {"me",
                          {{"id", "acct-1"},
                           {"email", "a@example.org"},
                           {"name", "A"},
                           {"initials", "A"},
                           {"address_book", "none"}}}});
        // Only the opening step of a deletion is scripted here, with a ke2 field of the exact
        // length kKe2Bytes. The finishing step is left to each case, since its answer decides the
        // outcome.
        service_.answer("POST /v1/account/delete", 200,
                        {{"pending", "p-1"},
                         {"ke2", account::api::b64(std::vector<uint8_t>(opaque::kKe2Bytes, 1))}});
        account_ = account::Account::start({.api_url = service_.url(),
                                            .access = access_,
                                            .version = "1.0.0",
                                            .clock = &base::SystemClock::instance(),
                                            .api_options = {}});
        dispatcher_ = std::make_unique<app::dispatch::Dispatcher>(
            app::dispatch::Context{.shell = &shell_,
                                   .app = &shell_,
                                   .account = account_.get(),
                                   .updates = nullptr,
                                   .binding = &binding,
                                   .mcp = nullptr,
                                   .main_window = {}},
            runtime_);
        app::attach_all(*dispatcher_);
    }
    // Blocks on the future until the command has replied, so the checks after a call see its
    // outcome.
    json call(const std::string& name, json args = json::object()) {
        return test_support::dispatch_call(*dispatcher_, name, std::move(args)).get();
    }

    // Order matters: members are destroyed in reverse, so the dispatcher goes before the runtime,
    // shell and account it was given, and the service outlives them all.
    Scripted service_;
    std::shared_ptr<test_support::FakeAccess> access_ = std::make_shared<test_support::FakeAccess>();
    std::unique_ptr<account::Account> account_;
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor executor_{clock_};
    shell::headless::FakeShell shell_{executor_};
    app::dispatch::Runtime runtime_{2};
    std::unique_ptr<app::dispatch::Dispatcher> dispatcher_;
};

// One host is launched for both cases, so the refused one must come first: it has to leave the
// host running for the successful one to stop.
TEST_F(SecurityCommands, OnlyADeletionThatWentThroughStopsTheHost) {
    const struct {
        const char* name;
        int status;
        json body;
        json answer;
        bool running;
    } cases[] = {
        {"refused", 401, {{"type", "invalid-credentials"}},
         {{"ok", true}, {"value", {{"ok", false}, {"error", "invalid-credentials"}}}}, true},
        {"done", 204, nullptr, {{"ok", true}, {"value", {{"ok", true}}}}, false},
    };
    start();
    ASSERT_TRUE(launch().ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.answer("POST /v1/account/delete/finish", c.status, c.body);
        // The outer ok says that the command was answered, the inner one how the deletion went.
        // The type in the 401 body, "invalid-credentials", comes back as the inner error.
        EXPECT_EQ(call("account_delete", {{"password", "a long passphrase 42"},
                                          {"code", ""},
                                          {"backup", false}}),
                  c.answer);
        EXPECT_EQ(static_cast<bool>(*engine.host.lock()), c.running);
        // The stored refresh token follows the host: a refusal keeps the client signed in, while a
        // completed deletion also erases the token.
        EXPECT_EQ(access_->items.count("account-refresh-token"), c.running ? 1u : 0u);
    }
    runtime_.join();
}

TEST_F(SecurityCommands, TheQrProbeAsksTheConfiguredServiceOnly) {
    start();
    // The answer when no service is configured: a success with both features off and a lifetime of
    // 60 seconds, given without a request.
    const json none = {{"book_binding_v1", false}, {"login_v1", false}, {"ok", true},
                       {"ttl_seconds", 60}};
    // The column sent tells whether the scripted service must have been reached. The last case
    // replies 200 without a lifetime, and such an incomplete reply is reported as "network", while
    // a 503 becomes "unavailable".
    const struct {
        const char* name;
        std::string url;  // BRELLIX_API_URL
        int status;
        json body;
        json answer;
        bool sent;
    } cases[] = {
        {"an empty URL", "", 200, nullptr, none, false},
        {"a blank one", "  ", 200, nullptr, none, false},
        {"plain HTTP beyond loopback", "http://example.org", 200, nullptr,
         {{"ok", false}, {"error", "damaged"}}, false},
        {"unavailable", service_.url(), 503, nullptr, {{"ok", false}, {"error", "unavailable"}}, true},
        {"no lifetime", service_.url(), 200, {{"login_v1", true}, {"book_binding_v1", true}},
         {{"ok", false}, {"error", "network"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The final argument makes setenv overwrite the value left by the previous case.
        setenv("BRELLIX_API_URL", c.url.c_str(), 1);
        service_.answer("GET /v1/auth/qr/capabilities", c.status, c.body);
        // Signing in and earlier cases may already have raised the count, so only its growth
        // during this call is compared.
        const int before = service_.seen();
        EXPECT_EQ(call("auth_qr_capabilities"), (json{{"ok", true}, {"value", c.answer}}));
        EXPECT_EQ(service_.seen() > before, c.sent);
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("BRELLIX_API_URL");
    runtime_.join();
}

}  // namespace
