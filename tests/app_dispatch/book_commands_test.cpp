// The address-book commands through the dispatcher on the headless fake shell, over a keychain in
// memory and an account service that is never reached: what the commands read of their arguments
// before any flow runs, the owner check, and the answers that need no service.
#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "app_account/fake_access.h"
#include "base/clock.h"
#include "engine/native/services.h"
#include "engine/native/state.h"
#include "platform/headless/executor.h"
#include "support/dispatch_call.h"
#include "support/temp_dir.h"

namespace book_commands {

using nlohmann::json;
using namespace app::dispatch;
using test_support::FakeAccess;
using test_support::stored_account;

// A loopback address where no service is expected, so a command that does send a request shows
// itself by answering "network".
constexpr const char* kDeadService = "http://127.0.0.1:1";
// The whole rejection text when the account has no client; the tests compare it exactly.
constexpr const char* kAwaits = "account storage awaits explicit sign-in";
// The form of an owner text, for a client that never handed it out.
const std::string kStale = std::string(32, 'a') + "-" + std::string(16, '0');

// Each test picks the stored account state by calling start, then sends commands straight to the
// dispatcher without a page or bridge. With a stored account there is a client whose requests
// fail; with an empty FakeAccess there is none, which separates argument, client and owner
// refusals.
class BookCommands : public ::testing::Test {
  protected:
    // Both folders lie inside the temporary directory, and the data folder is not created here, so
    // a test can check that a command left it alone.
    BookCommands() : dir_("halvane-book-commands") {
        shell_.fake_folders.data = shell::Folder::at(dir_.path() + "/data");
        shell_.fake_folders.cache = shell::Folder::at(dir_.path() + "/cache");
    }
    // Joining first keeps the runtime's threads from using the account or dispatcher while the
    // members are destroyed.
    ~BookCommands() override { runtime_.join(); }

    // Must run before call. A test may start again with other access once its earlier calls are
    // answered: the old account is replaced while the old dispatcher still points at it.
    void start(std::shared_ptr<FakeAccess> access) {
        access_ = std::move(access);
        account_ = account::Account::start({.api_url = kDeadService,
                                            .access = access_,
                                            .version = "1.0.0",
                                            .clock = &base::SystemClock::instance(),
                                            .api_options = {}});
        dispatcher_ = std::make_unique<Dispatcher>(Context{.shell = &shell_,
                                                           .app = &shell_,
                                                           .account = account_.get(),
                                                           .updates = nullptr,
                                                           .binding = &binding_,
                                                           .mcp = nullptr,
                                                           .main_window = {}},
                                                   runtime_);
        app::attach_all(*dispatcher_);
    }

    // A missing body is reported by name here, so it is not mistaken for a refusal by the command
    // itself.
    json call(const std::string& name, json args = json::object()) {
        EXPECT_TRUE(dispatcher_->attached(name)) << name;
        auto answer = test_support::dispatch_call(*dispatcher_, name, std::move(args));
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        return answer.get();
    }
    // Answers have two layers: the outer "ok" says whether the command resolved, and the value
    // inside may carry its own "ok" and "error". For a rejected command this gives a plain string,
    // which equals no expected object and throws when indexed by key.
    static json value(const json& answer) { return answer.at("ok") ? answer["value"] : json("!failed"); }
    // The counterpart for rejected commands. An unexpected success comes back as text holding the
    // value, so the failure message shows what was answered.
    static std::string error(const json& answer) {
        return answer.at("ok") ? "(answered " + answer["value"].dump() + ")"
                               : answer["error"].get<std::string>();
    }

    test_support::TempDir dir_;
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor executor_{clock_};
    shell::headless::FakeShell shell_{executor_};
    engine::Engine engine_{base::SystemClock::instance()};
    engine::Binding binding_{shell_, engine_, nullptr};
    Runtime runtime_{2};
    std::shared_ptr<FakeAccess> access_;
    std::unique_ptr<account::Account> account_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

// Every owner row with its arguments well typed.
const std::pair<const char*, json> kOwnerRows[] = {
    {"book_status", json::object()},
    {"book_setup", json::object()},
    {"book_load", json::object()},
    {"book_save", {{"expected", 3}, {"book", {{"computers", json::array()}}}}},
    {"book_watch", json::object()},
    {"book_new_recovery", json::object()},
    {"book_recovery_key", json::object()},
    {"book_recovery_key_saved", {{"key", "AAAA"}}},
    {"book_recover", {{"key", "AAAA"}}},
    {"book_picture_get", {{"computerId", "c1"}, {"hash", std::string(32, '0')}}},
    {"book_picture_put", {{"computerId", "c1"}, {"jpeg", "/9j/"}}},
    {"book_picture_delete", {{"computerId", "c1"}}},
    {"book_viewer_key", json::object()},
};

TEST_F(BookCommands, AStaleOwnerIsUnauthorizedAndNoClientRejectsWithTheStatesText) {
    start(stored_account());
    for (const auto& [name, args] : kOwnerRows) {
        SCOPED_TRACE(name);
        // The table is shared and constant, so each pass adds the owner to a copy.
        json with = args;
        with["owner"] = kStale;
        EXPECT_EQ(value(call(name, with)), (json{{"ok", false}, {"error", "unauthorized"}}));
        // One character longer than the 49 of kStale, so no longer of the owner form; it gets the
        // same answer as a well-formed stale owner.
        with["owner"] = kStale + "0";
        EXPECT_EQ(value(call(name, with)), (json{{"ok", false}, {"error", "unauthorized"}}));
    }
    // Nothing reached the service: a request would have answered "network".
    EXPECT_EQ(value(call("book_open"))["error"], "network");

    // The second start has nothing stored and so no client. The same rows now reject outright
    // instead of resolving to an "unauthorized" value.
    start(std::make_shared<FakeAccess>());
    for (const auto& [name, args] : kOwnerRows) {
        SCOPED_TRACE(name);
        json with = args;
        with["owner"] = kStale;
        EXPECT_EQ(error(call(name, with)), kAwaits);
    }
    EXPECT_EQ(error(call("book_open")), kAwaits);
}

TEST_F(BookCommands, TheSavedVersionMustBeAWholeNumberOfSixtyFourBits) {
    start(stored_account());
    // 3.0 is refused although its value is whole, because it is stored as a floating-point number.
    // The largest unsigned value does not fit a signed 64-bit integer.
    const json refused[] = {3.0, "3", json(std::numeric_limits<uint64_t>::max()), nullptr, true};
    for (const json& expected : refused) {
        SCOPED_TRACE(expected.dump());
        const std::string text =
            error(call("book_save", {{"owner", kStale}, {"expected", expected}, {"book", json::object()}}));
        // rfind from position 0 is a starts-with test; the rest of the message depends on the type
        // that was sent.
        EXPECT_EQ(text.rfind("invalid args `expected` for command `book_save`", 0), 0u) << text;
    }
    // A negative version and a book of any shape pass the argument reading; the stale owner is
    // what stops these calls.
    for (const json& book : {json(nullptr), json("text"), json::array()})
        EXPECT_EQ(value(call("book_save", {{"owner", kStale}, {"expected", -1}, {"book", book}}))["error"],
                  "unauthorized");
}

// There is no client, so a "bad-request" answer proves that the picture is decoded before the
// client is looked up.
TEST_F(BookCommands, APictureThatIsNotCanonicalBase64IsABadRequestEvenWithoutAClient) {
    start(std::make_shared<FakeAccess>());
    // In turn: a data URL prefix, missing padding, leftover bits that are not zero, text after the
    // padding, and characters outside the alphabet. In "/9h=" the "h" stands for 33, whose two low
    // bits are 01 where canonical Base64 needs 00.
    for (const char* jpeg : {"data:image/jpeg;base64,/9j/", "/9g", "/9h=", "/9j/4A==x", "@@@@"}) {
        SCOPED_TRACE(jpeg);
        EXPECT_EQ(value(call("book_picture_put", {{"owner", kStale}, {"computerId", "c"}, {"jpeg", jpeg}})),
                  (json{{"ok", false}, {"error", "bad-request"}}));
    }
    // An empty picture decodes: it is refused for its size, after the client and the owner.
    EXPECT_EQ(error(call("book_picture_put", {{"owner", kStale}, {"computerId", "c"}, {"jpeg", ""}})), kAwaits);
}

TEST_F(BookCommands, AccessFloorsAreAnObjectOfWholeNumbersAndWithoutAHostNoBindingIsMade) {
    start(stored_account());
    // The last case has one good entry before the bad one: a single bad floor refuses the whole
    // object.
    const json refused[] = {json::array(),
                            "floors",
                            7,
                            {{"k", -1}},
                            {{"k", 1.5}},
                            {{"k", "1"}},
                            {{"k", nullptr}},
                            {{"k", 1e30}},
                            {{"a", 0}, {"k", json::object()}}};
    for (const json& floors : refused) {
        SCOPED_TRACE(floors.dump());
        const std::string text = error(call("book_own_host_binding", {{"owner", kStale}, {"access_floors", floors}}));
        EXPECT_EQ(text.rfind("invalid args `access_floors` for command `book_own_host_binding`", 0), 0u) << text;
    }
    // Hosting off: no binding, whatever the owner text.
    const json accepted[] = {json(nullptr), json::object(),
                             {{"k", 0}, {"other", std::numeric_limits<uint64_t>::max()}}};
    // Null and an empty object both count as no floors. Floors are unsigned, so the full 64-bit
    // range is accepted, unlike the signed `expected` of book_save.
    for (const json& floors : accepted) {
        SCOPED_TRACE(floors.dump());
        EXPECT_EQ(value(call("book_own_host_binding", {{"owner", kStale}, {"access_floors", floors}})),
                  (json{{"ok", true}, {"binding", nullptr}}));
    }
    // The floors may also be left out altogether, and an owner not of the right form is not looked
    // at while hosting is off.
    EXPECT_EQ(value(call("book_own_host_binding", {{"owner", "x"}})), (json{{"ok", true}, {"binding", nullptr}}));
    // Answering without a host must not create the data folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/data"));
}

}  // namespace book_commands
