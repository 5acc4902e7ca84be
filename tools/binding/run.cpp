// `halvane-binding run`: the engine binding assembled as the application assembles it (headless
// host platform, the real keychain, BRELLIX_RV and BRELLIX_API_URL), driven by JSON lines.
#include "run.h"

#include <glib.h>
#include <sodium.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "account/client.h"
#include "account/keychain.h"
#include "account/latching_secrets.h"
#include "account/records.h"
#include "app/config.h"
#include "base/clock.h"
#include "base/hex.h"
#include "desk/host_platform.h"
#include "desk/zv_platform.h"
#include "engine/native/host_start.h"
#include "engine/native/log.h"
#include "engine/native/view_retry.h"
#include "mcp/names.h"
#include "password_steps.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "run_app.h"
#include "run_shell.h"

namespace tool {
namespace {

struct RunOptions {
    std::string data;
    std::string sign_up_mail;  // empty: use the account the keychain holds
};

bool parse(const std::vector<std::string>& args, RunOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--data" || args[i] == "--sign-up") && i + 1 < args.size()) {
            (args[i] == "--data" ? o.data : o.sign_up_mail) = args[i + 1];
            ++i;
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
std::optional<std::string> sign_up_fresh(account::Client& client, const std::string& mail) {
    const std::string email = "host-" + random_hex(6) + "@example.org";
    std::string password = random_hex(16);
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

// The account client on the keychain: the stored account, or a fresh one made on the service.
std::unique_ptr<account::Client> make_client(const std::string& api, const std::string& mail,
                                             std::string& error) {
    namespace kc = account::keychain;
    std::unique_ptr<account::Secrets> secrets;
    if (mail.empty()) {
        kc::Existing existing = kc::existing_account_secrets();
        if (existing.failure) {
            error = *existing.failure;
            return nullptr;
        }
        secrets = std::move(existing.secrets);
    }
    if (!secrets) secrets = kc::account_secrets();
    auto made = account::Client::make(api, std::move(secrets), mcp::names::kAppVersion);
    if (!made) {
        error = made.error();
        return nullptr;
    }
    auto client = std::move(made).value();
    if (mail.empty()) return client;
    if (auto failed = sign_up_fresh(*client, mail)) {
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
    std::string error;
    std::shared_ptr<account::Client> client = make_client(*api, options.sign_up_mail, error);
    if (!client) {
        std::fprintf(stderr, "halvane-binding: %s\n", error.c_str());
        return 1;
    }
    platform::GlibExecutor executor;
    desk::set_platform_factory([&executor] {
        return desk::headless_host_platform(
            std::shared_ptr<platform::Executor>(&executor, [](auto*) {}),
            [&executor](platform::Job job) { platform::run_on_main(executor, job); });
    });
    use_viewer_platform(executor);
    boost::asio::thread_pool pool(2);
    auto services = std::make_shared<engine::Services>();
    services->account_client = [client] { return client; };
    services->keychain = std::make_shared<account::keychain::OsAccess>();
    services->runtime = pool.get_executor();
    PrintingApp app(executor, folders_of(options.data));
    engine::start_log(app.folders());
    use_printing_shell();
    engine::Engine engine(base::SystemClock::instance());
    engine::Binding binding{app, engine, services};
    services->retry_pair = [&binding](const std::string& id, uint8_t retry) {
        engine::retry_pair(binding, id, retry);
    };

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            print_line(run_command(binding, executor, line));
            sodium_memzero(line.data(), line.size());
        }
        // The views' close jobs were posted by the stop: the quit comes after them.
        platform::run_on_main(executor, [&] { engine::stop(binding); });
        executor.post_main([&] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    reader.join();
    g_main_loop_unref(loop);
    pool.join();
    // Statistics threads end at their next tick once their views are gone.
    for (int i = 0; i < 300 && engine.view_threads.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

}  // namespace tool
