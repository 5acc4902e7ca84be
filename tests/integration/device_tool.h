#pragma once
// The device tool (halvane-device) as a child process for tests: one device's account client,
// commanded a JSON line at a time; and what tests ask of the account service's state after it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/api.h"
#include "account/b64_field.h"
#include "account/recovery.h"
#include "account_process.h"
#include "account_signup.h"
#include "password_steps.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace itest {

// One halvane-device process; call sends a command and waits for its reply.
class DeviceTool {
  public:
    // memory: the memory keychain; cache: the client's cache folder.
    DeviceTool(const std::string& api, bool memory, const std::optional<std::string>& cache = {})
        : tool_(HALVANE_DEVICE_BIN, arguments(api, memory, cache), {}) {
        signal(SIGPIPE, SIG_IGN);  // a tool that died fails its call, not the whole test
    }

    // The command's reply object; {"ok": false, "error": "no-reply"} when none came in time.
    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        const int seq = ++seq_;
        tool_.send_line(nlohmann::json{{"cmd", cmd}, {"args", args}, {"seq", seq}}.dump());
        const std::string line = tool_.wait_line(
            [&](const std::string& l) {
                const auto v = nlohmann::json::parse(l, nullptr, false);
                return v.is_object() && v.value("seq", nlohmann::json()) == seq;
            },
            std::chrono::seconds(30));
        if (line.empty()) return {{"ok", false}, {"error", "no-reply"}};
        const nlohmann::json reply = nlohmann::json::parse(line);
        EXPECT_EQ(reply["reply"], cmd);
        return reply["result"];
    }
    // The payloads of the event lines named name printed so far.
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const std::string& l : tool_.lines()) {
            const auto v = nlohmann::json::parse(l, nullptr, false);
            if (v.is_object() && v.value("event", nlohmann::json()) == name)
                out.push_back(v["payload"]);
        }
        return out;
    }
    // The payload of the n-th (from 1) event line named name; "no-event" when none came in time.
    nlohmann::json wait_event(const std::string& name, size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            const auto seen = events(name);
            if (seen.size() >= n) return seen[n - 1];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "no-event";
    }
    int finish() {
        tool_.close_stdin();
        return tool_.wait_exit(std::chrono::seconds(10));
    }

  private:
    static std::vector<std::string> arguments(const std::string& api, bool memory,
                                              const std::optional<std::string>& cache) {
        std::vector<std::string> out = {"--api", api};
        if (memory) out.push_back("--memory-keychain");
        if (cache) {
            out.push_back("--cache");
            out.push_back(*cache);
        }
        return out;
    }

    ToolProcess tool_;
    int seq_ = 0;
};

inline nlohmann::json ok() {
    return {{"ok", true}};
}

// A password the client's strength rule accepts for any of the tests' addresses.
inline const std::string kToolPassword = "correct horse battery 7";

// Signs the tool up for a new account without the authenticator, the code read from the local
// service's mail file: the last step's reply (the account). With a device name, a sign-in then
// registers the device under it.
inline nlohmann::json tool_sign_up(DeviceTool& tool, const std::string& mail_file, const std::string& email,
                                   const std::optional<std::string>& device = {}) {
    const nlohmann::json started = tool.call("sign_up", {{"email", email},
                                                         {"password", kToolPassword},
                                                         {"lang", "en"},
                                                         {"terms", true},
                                                         {"personal_data", true}});
    if (started["ok"] != true) return started;
    const nlohmann::json verified = tool.call(
        "verify_email", {{"pending", started["pending"]}, {"code", device_tool::mailed_code(mail_file, email)}});
    if (verified["ok"] != true) return verified;
    const nlohmann::json finished = tool.call("finish_signup", {{"pending", started["pending"]}, {"skip", true}});
    if (finished["ok"] != true || !device) return finished;
    return tool.call("sign_in", {{"email", email}, {"password", kToolPassword}, {"device", *device}});
}

// Whether any file below dir holds needle.
inline bool folder_holds(const std::string& dir, const std::string& needle) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos) return true;
    }
    return false;
}

// The account's book key, read back through the recovery key from a third device's view of the
// service; empty when it cannot be.
inline std::string book_key_of(const AccountProcess& service, const std::string& email,
                               const std::string& password, const std::string& recovery_text) {
    const account::Api api(service.base(), account::DeviceKeys::ephemeral(), "1.0");
    const nlohmann::json tokens = sign_in(api, email, password);
    if (!tokens.is_object()) return {};
    auto stored = api.call("GET", "/v1/keys/recovery", tokens["access_token"].get<std::string>());
    const auto recovery = account::crypto::Recovery::parse(recovery_text);
    if (!stored || !recovery) return {};
    auto key = recovery->unwrap(*account::api::read_b64(stored.value()["wrapped_key"]));
    if (!key) return {};
    return std::string(key.value().bytes().begin(), key.value().bytes().end());
}

}  // namespace itest
