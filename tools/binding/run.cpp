// `halvane-binding run`: the engine binding assembled as the application assembles it (headless
// host platform, the real keychain, BRELLIX_RV and BRELLIX_API_URL), driven by JSON lines.
#include "run.h"

#include <glib.h>
#include <sodium.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "account/client.h"
#include "account/keychain.h"
#include "account/latching_secrets.h"
#include "account/records.h"
#include "account/state.h"
#include "app/config.h"
#include "app/dispatch/assistance_roads.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/book_bodies.h"
#include "app/dispatch/engine_windows.h"
#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"
#include "base/hex.h"
#include "desk/host_platform.h"
#include "desk/zv_platform.h"
#include "engine/assistance/end.h"
#include "engine/native/assistance.h"
#include "engine/native/host_start.h"
#include "engine/native/log.h"
#include "engine/native/view_retry.h"
#include "mcp/names.h"
#include "mcp/side/start.h"
#include "password_steps.h"
#include "platform/glib_executor.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "run_app.h"
#include "run_lines.h"
#include "run_shell.h"

namespace tool {
namespace {

struct RunOptions {
    std::string data;
    std::string sign_up_mail;  // empty: use the account the keychain holds
    std::string sign_up_email;  // empty: a random one
    bool agents = false;        // start the agent side as the application's set-up does
    std::string display;        // empty: headless hosts; else the X display host contexts share
};

bool parse(const std::vector<std::string>& args, RunOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--data" || args[i] == "--sign-up") && i + 1 < args.size()) {
            (args[i] == "--data" ? o.data : o.sign_up_mail) = args[i + 1];
            ++i;
        } else if (args[i] == "--agents") {
            o.agents = true;
        } else if (args[i] == "--sign-up-email" && i + 1 < args.size()) {
            o.sign_up_email = args[++i];
        } else if (args[i] == "--display" && i + 1 < args.size() && !args[i + 1].empty()) {
            o.display = args[++i];
        } else {
            return false;
        }
    }
    return !o.data.empty();
}

std::string random_hex(size_t bytes) {
    std::vector<uint8_t> b(bytes);
    randombytes_buf(b.data(), b.size());
    return base::to_hex(b);
}

// A fresh account on the service, left as the application's sign-up leaves it: signed in, with
// its address book set up on this device. None, or what failed.
// The email is given or random; the password is HALVANE_SIGN_UP_PASSWORD's or random, so that a
// test can sign other devices in to the same account.
std::optional<std::string> sign_up_fresh(account::Client& client, const std::string& mail,
                                         const std::string& given_email) {
    const std::string email = given_email.empty() ? "host-" + random_hex(6) + "@example.org" : given_email;
    const char* given_password = std::getenv("HALVANE_SIGN_UP_PASSWORD");
    std::string password = given_password && *given_password ? given_password : random_hex(16);
    auto generation = client.identity_epoch();
    auto tokens = generation
                      ? device_tool::sign_up(client.api(), email, password,
                                             [&] { return device_tool::mailed_code(mail, email); })
                      : account::Result<nlohmann::json, account::Failure>(generation.error());
    sodium_memzero(password.data(), password.size());
    if (!tokens) return tokens.error().code;
    auto read = account::read_tokens(tokens.value());
    if (!read || !client.commit_at(generation.value(), std::move(*read)))
        return std::string("the tokens were not kept");
    auto signed_in = client.identity_epoch();
    if (!signed_in) return signed_in.error().code;
    if (auto failed = client.book_setup_at(signed_in.value()))
        return "address book: " + failed->code;
    return std::nullopt;
}

// Signs a fresh account up on the service and stores it in the keychain, as the application's
// sign-up leaves it: the signed-in client with its address book open, or null and the error.
std::shared_ptr<account::Client> store_fresh_account(const std::string& api, const std::string& mail,
                                                     const std::string& email, std::string& error) {
    auto made = account::Client::make(api, account::keychain::account_secrets(),
                                      mcp::names::kAppVersion);
    if (!made) {
        error = made.error();
        return nullptr;
    }
    std::shared_ptr<account::Client> client = std::move(made).value();
    if (auto failed = sign_up_fresh(*client, mail, email)) {
        error = "sign-up failed: " + *failed;
        return nullptr;
    }
    return client;
}

shell::Folders folders_of(const std::string& dir) {
    for (const char* sub : {"/data", "/state", "/cache", "/downloads"})
        std::filesystem::create_directories(dir + sub);
    return {shell::Folder::at(dir + "/data"), shell::Folder::at(dir + "/state"),
            shell::Folder::at(dir + "/cache"), shell::Folder::at(dir + "/downloads")};
}

// Viewers decode for real and show into a headless view, silently.
void use_viewer_platform(platform::GlibExecutor& executor) {
    desk::ViewerPlatform p;
    p.executor = &executor;
    p.video = &platform::linux_video_backend();
    p.view_widget = [] {
        return std::make_unique<platform::headless::HeadlessViewWidget>(
            std::make_shared<platform::headless::ViewRecord>());
    };
    desk::zv_use_platform(p);
}

// The tool's main window: a headless one, as its pictures go to headless views.
std::optional<void*> main_window() {
    static platform::headless::HeadlessWindow window;
    return &window;
}

// The commands sent and not answered yet: the end of input waits for them.
class Outstanding {
  public:
    void add() {
        std::lock_guard hold(mutex_);
        ++count_;
    }
    void done() {
        {
            std::lock_guard hold(mutex_);
            --count_;
        }
        none_.notify_all();
    }
    void wait_none() {
        std::unique_lock hold(mutex_);
        none_.wait(hold, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable none_;
    size_t count_ = 0;
};

// The pages' commands: table names to the dispatcher, the tool's own names to the blocking pool.
void route_commands(shell::headless::FakeShell& shell, app::dispatch::Dispatcher& dispatcher,
                    app::dispatch::Runtime& runtime, engine::Binding& binding) {
    shell.bridge().set_handler([&](shell::Invocation& call) {
        if (app::dispatch::route(call.name)) return dispatcher.dispatch(call);
        runtime.blocking().submit([&binding, call = std::move(call)]() mutable {
            auto result = tool_command(binding, call.name, call.args);
            if (!result)
                call.resolver.reject("Command " + call.name + " not found");
            else if (*result)
                call.resolver.resolve(result->value());
            else
                call.resolver.reject(result->error());
        });
        return true;
    });
}

// Reads command lines until the input ends, hands each to the bridge on the main thread, and
// waits for every answer.
void read_commands(shell::headless::FakeShell& shell, platform::GlibExecutor& executor,
                   Outstanding& outstanding) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto read = read_line(line);
        sodium_memzero(line.data(), line.size());
        if (!read.command) {
            print_line(read.refusal);
            continue;
        }
        outstanding.add();
        executor.post_main([&shell, &outstanding, in = std::move(*read.command)]() mutable {
            InLine head{in.cmd, in.window, in.seq, {}};
            shell.bridge().on_message(in.window, in.message,
                                      [&outstanding, head = std::move(head)](std::string text) {
                                          print_line(reply_line(head, text));
                                          outstanding.done();
                                      });
            sodium_memzero(in.message.data(), in.message.size());
        });
    }
    outstanding.wait_none();
}

boost::asio::awaitable<std::optional<std::string>> owned_end(engine::assistance::EndRoad road) {
    auto ending = engine::assistance::end(road, nullptr, engine::assistance::EndVariant::plain);
    co_return co_await std::move(ending);
}

// The program's exit road: a running assistance ends, and is waited for, before the tool goes.
// False when the end failed.
bool end_assistance(const app::dispatch::Context& reach, app::dispatch::Runtime& runtime) {
    if (!engine::assistance::active(reach.binding->engine)) return true;
    auto road = app::dispatch::end_road_of(reach, runtime.blocking(), runtime.executor());
    auto done = boost::asio::co_spawn(runtime.executor(), owned_end(std::move(road)), boost::asio::use_future);
    const auto failed = done.get();
    if (failed) print_line({{"shell", "assistance-end"}, {"error", *failed}});
    return !failed;
}

}  // namespace

void print_line(const nlohmann::json& line) {
    static std::mutex mutex;
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard hold(mutex);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

int run(const std::vector<std::string>& args) {
    RunOptions options;
    if (!parse(args, options)) return 2;
    const auto api = config::api_url();
    if (!api) {
        std::fputs("halvane-binding: no account service URL\n", stderr);
        return 1;
    }
    std::shared_ptr<account::Client> signed_up;
    if (!options.sign_up_mail.empty()) {
        std::string error;
        signed_up = store_fresh_account(*api, options.sign_up_mail, options.sign_up_email, error);
        if (!signed_up) {
            std::fprintf(stderr, "halvane-binding: %s\n", error.c_str());
            return 1;
        }
    }
    // The account state as the application builds it: the stored account, or signed out.
    std::shared_ptr<account::Account> account = account::Account::start(
        {.api_url = *api,
         .access = nullptr,
         .version = std::string(mcp::names::kAppVersion),
         .clock = &base::SystemClock::instance(),
         .api_options = {}});
    if (signed_up) {
        // The account state's own client opens the fresh account's book, as the pages' book
        // opening would: the commands that need the book key (a QR approval) find it there.
        auto own = account::client(*account);
        auto generation = own ? own.value()->identity_epoch() : account::Failure("unauthorized");
        if (!generation || !own.value()->book_status_at(generation.value())) {
            std::fputs("halvane-binding: the fresh account's book did not open\n", stderr);
            return 1;
        }
    }
    platform::GlibExecutor executor;
    // --display: host contexts capture that display and post input to it, as the program's do.
    if (!options.display.empty()) setenv("DISPLAY", options.display.c_str(), 1);
    desk::set_platform_factory([&executor, on_display = !options.display.empty()] {
        auto shared = std::shared_ptr<platform::Executor>(&executor, [](auto*) {});
        auto on_main = [&executor](platform::Job job) { platform::run_on_main(executor, job); };
        return on_display ? desk::linux_host_platform(shared, on_main)
                          : desk::headless_host_platform(shared, on_main);
    });
    use_viewer_platform(executor);
    app::dispatch::Runtime runtime(2);
    auto services = std::make_shared<engine::Services>();
    // The engine and the commands share the account state's own client, as in the program: an
    // owner text handed out by one is current for the other.
    services->account_client = [account] { return account->client(); };
    services->keychain = std::make_shared<account::keychain::OsAccess>();
    services->runtime = runtime.executor();

    shell::headless::FakeShell shell(executor);
    shell.fake_folders = folders_of(options.data);
    shell.on_deliver = [](const std::string& label, const std::string& text) {
        if (auto line = delivered_line(text, label)) print_line(*line);
    };
    shell::WindowOptions main;
    main.label = "main";
    main.visible = false;
    shell.create_window(main);
    engine::start_log(shell.folders());
    engine::Engine engine(base::SystemClock::instance());
    engine::Binding binding{shell, engine, services};
    services->retry_pair = [&binding](const std::string& id, uint8_t retry) {
        engine::retry_pair(binding, id, retry);
    };
    app::Updates updates;
    if (!services->mcp) services->mcp = std::make_shared<engine::McpState>();
    mcp::McpState agent_side(services->mcp);
    const app::dispatch::Context context{.shell = &shell,
                                         .app = &shell,
                                         .account = account.get(),
                                         .updates = &updates,
                                         .binding = &binding,
                                         .mcp = &agent_side,
                                         .main_window = main_window};
    app::dispatch::Dispatcher dispatcher(context, runtime);
    app::attach_all(dispatcher);
    use_printing_shell(app::dispatch::install_engine_windows(shell, shell, runtime, engine));
    route_commands(shell, dispatcher, runtime, binding);
    if (options.agents)
        mcp::start({.app = shell,
                    .engine = engine,
                    .state = agent_side,
                    .show_main = [] { print_line({{"shell", "show_main"}}); },
                    .clock = nullptr});

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Outstanding outstanding;
    bool ended = true;
    std::thread reader([&] {
        read_commands(shell, executor, outstanding);
        ended = end_assistance(context, runtime);
        // The views' close jobs were posted by the stop: the quit comes after them.
        platform::run_on_main(executor, [&] { engine::stop(binding); });
        executor.post_main([&] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    reader.join();
    g_main_loop_unref(loop);
    agent_side.finish();
    runtime.join();
    // The book watch threads run on detached: they emit to nothing from here on, and the account
    // state they read stays for the life of the process.
    app::dispatch::close_book_watches();
    static const auto* const kept = new std::shared_ptr<account::Account>(account);
    (void)kept;
    // Statistics threads end at their next tick once their views are gone; at most 5 s.
    for (int i = 0; i < 500 && engine.view_threads.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended ? 0 : 1;
}

}  // namespace tool
