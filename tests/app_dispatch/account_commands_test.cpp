// The account commands through the dispatcher over a keychain in memory and an account service
// that is never reached: argument checks, the storage states, and the credential storage retry
// held at a keychain prompt while other commands come.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "app_account/fake_access.h"
#include "base/base64.h"
#include "base/clock.h"
#include "platform/headless/executor.h"
#include "support/dispatch_call.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using namespace app::dispatch;
using test_support::FakeAccess;
using test_support::stored_account;

// Nothing listens there: a flow that reaches the service ends "network".
constexpr const char* kDeadService = "http://127.0.0.1:1";
// Expected from commands that need a client but do not open the storage themselves, as long as the
// account awaits its first sign-in.
constexpr const char* kAwaits = "account storage awaits explicit sign-in";

// Commands run on the runtime's threads and reach the account and shell through plain pointers in
// the dispatcher's Context. A test calls start first, then send or call; send leaves the answer
// pending, so that other commands can be tried while one is held at the keychain.
class AccountCommands : public ::testing::Test {
  protected:
    AccountCommands() : dir_("halvane-account-commands") {
        shell_.fake_folders.cache = shell::Folder::at(dir_.path() + "/cache/app.halvane.desktop");
    }
    // The destructor body runs before any member is destroyed, so the threads are joined while the
    // account and shell they may be using still exist.
    ~AccountCommands() override { runtime_.join(); }

    // The account state over the keychain, and the dispatcher with every body.
    void start(std::shared_ptr<FakeAccess> access, bool configured = true,
               shell::AppHandle* app = nullptr) {
        // A test may call start several times. Do so with no command in flight, because the
        // account is replaced while the previous dispatcher still points to the old one.
        access_ = access;
        account_ = configured
                       ? account::Account::start({.api_url = kDeadService,
                                                  .access = access,
                                                  .version = "1.0.0",
                                                  .clock = &base::SystemClock::instance(),
                                                  .api_options = {}})
                       : account::Account::unconfigured();
        // The dispatcher borrows the account and owns none of these objects. Updates, binding and
        // mcp are null, so the tests here keep to the auth_ commands.
        dispatcher_ = std::make_unique<Dispatcher>(Context{.shell = &shell_,
                                                           .app = app ? app : &shell_,
                                                           .account = account_.get(),
                                                           .updates = nullptr,
                                                           .binding = nullptr,
                                                           .mcp = nullptr,
                                                           .main_window = {}},
                                                   runtime_);
        app::attach_all(*dispatcher_);
    }

    // The call as the bridge hands it over; the answer as {"ok", "value"} or {"ok", "error"}.
    std::future<json> send(const std::string& name, json args = json::object()) {
        // Names a misspelt or unattached command right away, before its answer is awaited.
        EXPECT_TRUE(dispatcher_->attached(name)) << name;
        return test_support::dispatch_call(*dispatcher_, name, std::move(args));
    }
    json call(const std::string& name, json args = json::object()) {
        auto answer = send(name, std::move(args));
        // A stalled command is reported by name after 30 seconds; get() then goes on waiting for
        // it.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        return answer.get();
    }
    // A failed call becomes the text "!failed", which cannot be confused with null, the value
    // several commands answer on success.
    static json value(json answer) { return answer.at("ok") ? answer["value"] : json("!failed"); }
    // The mirror of value: for a call that succeeded with null it gives "(answered null)", so a
    // failed comparison shows what came back.
    static std::string error(json answer) {
        return answer.at("ok") ? "(answered " + answer["value"].dump() + ")"
                               : answer["error"].get<std::string>();
    }

    test_support::TempDir dir_;
    // The order of these members matters: the executor is built on the clock and the shell on the
    // executor.
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor executor_{clock_};
    shell::headless::FakeShell shell_{executor_};
    Runtime runtime_{2};
    std::shared_ptr<FakeAccess> access_;
    std::unique_ptr<account::Account> account_;
    // Declared last and so destroyed first, before the account, runtime and shell it refers to.
    std::unique_ptr<Dispatcher> dispatcher_;
};

// Each row with its arguments well typed; one of them is then sent with the wrong JSON type.
struct RowCase {
    // wrong_key must name a member of args that holds a boolean or a text, because those are the
    // two types the test knows how to swap.
    const char* name;
    json args;
    const char* wrong_key;
};

const RowCase kRows[] = {
    {"auth_sign_in", {{"email", "a@b.c"}, {"password", "pw"}}, "password"},
    {"auth_verify", {{"challenge", "c"}, {"code", ""}, {"backup", false}}, "backup"},
    {"auth_sign_up",
     {{"email", "a@b.c"}, {"password", "pw"}, {"terms", true}, {"personalData", true}, {"lang", "en"}},
     "personalData"},
    {"auth_verify_email", {{"pending", "p"}, {"code", "1"}}, "code"},
    {"auth_resend", {{"pending", "p"}}, "pending"},
    {"auth_confirm_totp", {{"pending", "p"}, {"code", "1"}}, "pending"},
    {"auth_finish_sign_up", {{"pending", "p"}, {"skipTotp", false}}, "skipTotp"},
    {"auth_reset_start", {{"email", "a@b.c"}}, "email"},
    {"auth_reset_finish", {{"pending", "p"}, {"code", "1"}, {"password", "pw"}}, "password"},
};

// The first pass shows that arguments are checked before a command does anything: the keychain
// count and the fresh state stay as they were. The second shows that unknown members do not count
// as a fault.
TEST_F(AccountCommands, AWronglyTypedArgumentRunsNothingAndExtraMembersAreIgnored) {
    start(std::make_shared<FakeAccess>());
    const int calls_at_start = access_->calls;
    for (const RowCase& row : kRows) {
        SCOPED_TRACE(row.name);
        json wrong = row.args;
        // A boolean sent as text, a text sent as a boolean.
        wrong[row.wrong_key] = wrong[row.wrong_key].is_boolean() ? json("true") : json(true);
        const std::string text = error(call(row.name, wrong));
        // rfind from position 0 is a test for a prefix. It pins the argument and the command, as
        // in "invalid args `backup` for command `auth_verify`: ", and leaves the type description
        // after it open.
        EXPECT_EQ(text.rfind("invalid args `" + std::string(row.wrong_key) + "` for command `" +
                                 row.name + "`: ",
                             0),
                  0u)
            << text;
    }
    EXPECT_EQ(access_->calls, calls_at_start) << "no retry opened the keychain";
    EXPECT_TRUE(account_->is_fresh());

    // With extra members the rows run: those without a retry meet the frame's text.
    for (const RowCase& row : kRows) {
        SCOPED_TRACE(row.name);
        json extra = row.args;
        extra["unexpected"] = {1, 2};
        const std::string name = row.name;
        // These three open the credential storage first, so on a fresh account they could build
        // the client, and the rows after them would no longer answer that sign-in is awaited. They
        // are left out of this pass.
        const bool retries = name == "auth_sign_in" || name == "auth_sign_up" || name == "auth_reset_start";
        if (!retries) {
            EXPECT_EQ(error(call(row.name, extra)), kAwaits);
        }
    }
    // A missing or null skipTotp is no skip, not an argument error.
    EXPECT_EQ(error(call("auth_finish_sign_up", {{"pending", "p"}, {"skipTotp", nullptr}})), kAwaits);
}

// Commands answer from the state the account is already in: after set_up neither of the two calls
// asks the keychain again.
TEST_F(AccountCommands, TheStorageStatesAnswerTheirTexts) {
    struct Case {
        const char* what;
        // Setting up is deferred to the loop because each start replaces the fixture's account and
        // dispatcher.
        std::function<void()> set_up;
        json me;             // auth_me's answer
        std::string verify;  // auth_verify's text
    };
    const json verify_args = {{"challenge", "c"}, {"code", "123456"}, {"backup", false}};
    const std::string unavailable =
        "Secure credential storage is unavailable: the keychain is locked. Try again to unlock "
        "your system keyring.";
    // Awaiting sign-in is the one state in which auth_me succeeds: null says that nobody is signed
    // in. In the other three it fails with the same text as auth_verify.
    const Case cases[] = {
        {"not configured", [this] { start(std::make_shared<FakeAccess>(), false); },
         json("!failed"), "the account service is not configured"},
        {"awaiting sign-in", [this] { start(std::make_shared<FakeAccess>()); },
         json(nullptr), kAwaits},
        {"storage failed",
         [this] {
             auto access = std::make_shared<FakeAccess>();
             access->locked = true;
             start(access);
         },
         json("!failed"), unavailable},
        {"temporary identity",
         [this] {
             start(std::make_shared<FakeAccess>());
             // A failed ASSERT leaves just this lambda; the loop would go on with the calls.
             ASSERT_TRUE(account_->begin_temporary_identity("help-1").ok());
         },
         json("!failed"), "temporary_identity_busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set_up();
        // Counted after set_up, since starting a configured account reads the keychain itself.
        const int calls = access_->calls;
        const json me = call("auth_me");
        EXPECT_EQ(value(me), c.me);
        // The row with null has no error from auth_me to compare.
        if (!c.me.is_null()) {
            EXPECT_EQ(error(me), c.verify) << "auth_me fails with the same text";
        }
        EXPECT_EQ(error(call("auth_verify", verify_args)), c.verify);
        EXPECT_EQ(access_->calls, calls) << "the keychain is not asked";
    }
}

TEST_F(AccountCommands, RetriesBehindAKeychainPrompt) {
    start(std::make_shared<FakeAccess>());
    // Closed after start, whose own read of the keychain would otherwise be held on this thread.
    access_->close_gate();
    auto first = send("auth_retry_storage");
    // From here the first retry is known to be under way, which makes the busy answers below
    // certain and not a matter of timing.
    ASSERT_TRUE(access_->await_waiter());
    EXPECT_EQ(error(call("auth_retry_storage")), "credential_storage_retry_busy");
    // A sign-in opens the storage through the same retry, so it is refused as busy before its
    // password is of any use.
    EXPECT_EQ(error(call("auth_sign_in", {{"email", "a@b.c"}, {"password", "a long passphrase"}})),
              "credential_storage_retry_busy");
    // The sign-out cancels the retry; with no client yet it fails with the frame's text.
    EXPECT_EQ(error(call("auth_sign_out")), kAwaits);
    // The gate opens after the sign-out, so the retry wakes to find itself cancelled; opened
    // earlier, it could have installed the client.
    access_->open_gate();
    EXPECT_EQ(error(first.get()), "credential_storage_retry_cancelled");
    EXPECT_TRUE(account_->is_fresh()) << "nothing was installed";

    // Two at once again: one installs the client, the other is busy (or finds it installed).
    access_->close_gate();
    auto one = send("auth_retry_storage");
    ASSERT_TRUE(access_->await_waiter());
    auto two = send("auth_retry_storage");
    // Taken while the gate is still closed, so the second answer cannot depend on the first retry
    // finishing.
    const json second = two.get();
    access_->open_gate();
    EXPECT_EQ(value(one.get()), nullptr);
    EXPECT_TRUE(value(second).is_null() || error(second) == "credential_storage_retry_busy")
        << second;
    EXPECT_TRUE(account::client(*account_).ok());
    // The fixture merely names this folder; the retry makes it, missing parent included.
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/cache/app.halvane.desktop"));
    EXPECT_EQ(value(call("auth_retry_storage")), nullptr) << "ready: nothing to do";
}

// An application whose folders cannot be asked for at all.
struct BrokenApp final : shell::AppHandle {
    void emit(std::string_view, const json&) override {}
    std::optional<std::string> post(std::function<void()>) override { return "gone"; }
    // Throws where the other members report a failure by their return value, so that an exception
    // inside the retry's worker is covered as well.
    shell::Folders folders() const override { throw std::runtime_error("broken"); }
    std::optional<std::string> show_item(const std::string&) override { return "gone"; }
};

// Three kinds of trouble are told apart by their texts: an exception in the worker, a keychain
// failure, and a cache folder that cannot be had. Starting again between them gives each a new
// account and a healthy keychain.
TEST_F(AccountCommands, ARetryThatCannotRunSaysWhy) {
    BrokenApp broken;
    // The dispatcher keeps a plain pointer to this local; the next start replaces the dispatcher
    // before the local goes out of scope.
    start(std::make_shared<FakeAccess>(), true, &broken);
    EXPECT_EQ(error(call("auth_retry_storage")), "credential storage retry worker failed: broken");

    // A keychain that throws is the storage failure, and the message says so.
    start(std::make_shared<FakeAccess>());
    // Set after start, so the account is awaiting sign-in and the retry is the first to meet the
    // exception. Its text passes through two layers: the store's fixed reason, then the advice
    // wrapped around it.
    access_->throws = true;
    EXPECT_EQ(error(call("auth_retry_storage")),
              "Secure credential storage is unavailable: credential storage state unavailable. Try "
              "again to unlock your system keyring.");
    start(std::make_shared<FakeAccess>());

    // A plain file at the folder's path makes creating the folder fail.
    std::ofstream(dir_.path() + "/file") << "not a folder";
    shell_.fake_folders.cache = shell::Folder::at(dir_.path() + "/file");
    // auth_reset_start goes through the same retry as auth_retry_storage, so the folder's failure
    // surfaces here as the command's own error.
    const std::string text = error(call("auth_reset_start", {{"email", "a@b.c"}}));
    // The system's reason after the path is left open; the fixed part is compared.
    EXPECT_EQ(text.rfind("cannot make the cache folder " + dir_.path() + "/file: ", 0), 0u) << text;
    shell_.fake_folders.cache = shell::Folder::failed("no home folder");
    EXPECT_EQ(error(call("auth_retry_storage")), "no home folder");
    // A folder failure does not use up the first run: the account still awaits sign-in and can try
    // again.
    EXPECT_TRUE(account_->is_fresh());
}

TEST_F(AccountCommands, FlowsOfAReadyClientAnswerTheReplyObject) {
    // This account has its client from the start, so no storage retry stands before the flows.
    start(stored_account());
    // The service is out of reach: the flows' failures are successful calls.
    EXPECT_EQ(value(call("auth_sign_in", {{"email", "a@b.c"}, {"password", "a long passphrase"}})),
              (json{{"error", "network"}, {"ok", false}}));
    // "weak-password" here and "consents-required" below come back instead of "network", so these
    // checks are made before the service is contacted.
    EXPECT_EQ(value(call("auth_reset_finish", {{"pending", "p"}, {"code", "1"}, {"password", "short"}})),
              (json{{"error", "weak-password"}, {"ok", false}}));
    EXPECT_EQ(value(call("auth_sign_up", {{"email", "a@b.c"},
                                          {"password", "a long passphrase"},
                                          {"terms", true},
                                          {"personalData", false},
                                          {"lang", "en"}})),
              (json{{"error", "consents-required"}, {"ok", false}}));
    // Unlike the flows, auth_me reports an unreachable service as a failed call and not as a reply
    // with "ok" false.
    EXPECT_EQ(error(call("auth_me")), "network");
    // Signing out succeeds without the service, because removing the stored token does not wait
    // for its consent.
    EXPECT_EQ(value(call("auth_sign_out")), nullptr);
    EXPECT_EQ(access_->items.count("account-refresh-token"), 0u) << "signed out here all the same";
}

}  // namespace
