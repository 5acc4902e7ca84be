#pragma once
// `halvane-binding run` as a child process for the loopback tests: commands with their replies,
// and the events, shell calls and chimes it prints.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.h"

#include "support/build_path.h"
#include "tool_process.h"

namespace itest {

using namespace std::chrono_literals;

// A remembered viewer "Ann" (pair "p-aaaa-bbbb-cccc") with a fixed secret, written as the only pair
// of the binding host whose data folder is `data`.
struct StoredPair {
    std::array<uint8_t, 32> secret{};
    StoredPair() {
        for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(7 * i + 1);
    }
    std::string write_into(const std::string& data) const {
        const nlohmann::json pair = {{"id", "p-aaaa-bbbb-cccc"},
                                     {"key", "aaaa-bbbb-cccc"},
                                     {"viewer_pk", std::string(64, '1')},
                                     {"secret", base::to_hex(secret)},
                                     {"name", "Ann"},
                                     {"device", "laptop"},
                                     {"since", "2026-01-01T00:00:00Z"}};
        std::filesystem::create_directories(data + "/data/engine/host");
        std::ofstream(data + "/data/engine/host/pairs.json") << nlohmann::json::array({pair}).dump();
        return data;
    }
};

class HostTool {
  public:
    using json = nlohmann::json;
    // extra: more options of `run` (--display :N).
    HostTool(const std::string& data, const std::vector<std::string>& env, const std::string& mail,
             const std::vector<std::string>& extra = {})
        : process_(HALVANE_BINDING_BIN, args(data, mail, extra), env) {}
    // Started through a launcher script (a private keyring), never signed in unless `mail` is
    // given.
    HostTool(const std::string& launcher, const std::string& data, const std::vector<std::string>& env,
             const std::vector<std::string>& extra = {}, const std::string& mail = "")
        : process_("/bin/sh", launched(launcher, data, mail, extra), env) {}

    // The reply to the command (null after the limit).
    json call(const std::string& cmd, const json& args = json::object()) {
        return reply(send(cmd, args));
    }
    // Sends the command without waiting for its reply: its sequence number. Another thread may
    // send and wait for replies meanwhile (a stand-in page of another window).
    int send(const std::string& cmd, const json& args = json::object(), const std::string& window = "main") {
        const int seq = ++seq_;
        send_numbered(seq, cmd, args, window);
        return seq;
    }
    // Sends engine_connect with its progress channel numbered as the command: its sequence
    // number.
    int connect(json args, const std::string& cmd = "engine_connect") {
        const int seq = ++seq_;
        args["onState"] = {{"__channel__", seq}};
        send_numbered(seq, cmd, args, "main");
        return seq;
    }
    // Whether a printed line is a progress message of the connect with that sequence number.
    static bool progress_of(const json& line, int seq) {
        return line.value("channel", -1) == seq && line.contains("message");
    }
    // The reply of the command with that sequence number (null after the limit).
    json reply(int seq) {
        return line_where(
            [&](const json& j) { return j.contains("reply") && j.value("seq", -1) == seq; });
    }
    // The first printed JSON line for which pred holds (null after the limit).
    json line_where(const std::function<bool(const json&)>& pred,
                    std::chrono::milliseconds limit = 20s) {
        const std::string line = process_.wait_line(
            [&](const std::string& l) {
                const json j = json::parse(l, nullptr, false);
                return j.is_object() && pred(j);
            },
            limit, from_);
        return line.empty() ? json() : json::parse(line);
    }
    // The first event of that name whose payload satisfies pred.
    json event(const std::string& name, const std::function<bool(const json&)>& pred) {
        return printed("event", name, pred)["payload"];
    }
    // The first line whose member `kind` ("event", "shell") is that name and satisfies pred (on
    // the payload for events, the whole line otherwise); null after the limit.
    json printed(const std::string& kind, const std::string& name,
                 const std::function<bool(const json&)>& pred) {
        const std::string line = process_.wait_line(
            [&](const std::string& l) {
                const json j = json::parse(l, nullptr, false);
                return j.is_object() && j.value(kind, "") == name &&
                       pred(kind == "event" ? j["payload"] : j);
            },
            20s, from_);
        return line.empty() ? json() : json::parse(line);
    }
    size_t count(const std::string& name) {
        return all([&](const json& j) { return j.value("event", "") == name; }).size();
    }
    // Every printed JSON line for which pred holds, in order.
    std::vector<json> all(const std::function<bool(const json&)>& pred) {
        std::vector<json> out;
        for (const auto& l : process_.lines()) {
            const json j = json::parse(l, nullptr, false);
            if (j.is_object() && pred(j)) out.push_back(j);
        }
        return out;
    }
    // From now on the waits above look only at lines printed after this call (a second session's
    // lines, say, not the first one's).
    void skip_printed() { from_ = process_.line_count(); }
    // The process started (the launcher, when there is one).
    pid_t pid() const { return process_.pid(); }
    int finish() {
        process_.close_stdin();
        return process_.wait_exit(20s);
    }

  private:
    void send_numbered(int seq, const std::string& cmd, const json& args, const std::string& window) {
        process_.send_line(json{{"cmd", cmd}, {"args", args}, {"seq", seq}, {"window", window}}.dump());
    }
    static std::vector<std::string> args(const std::string& data, const std::string& mail,
                                         const std::vector<std::string>& extra = {}) {
        std::vector<std::string> a = {"run", "--data", data};
        if (!mail.empty()) a.insert(a.end(), {"--sign-up", mail});
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    static std::vector<std::string> launched(const std::string& launcher, const std::string& data,
                                             const std::string& mail, const std::vector<std::string>& extra) {
        std::vector<std::string> a = {launcher, HALVANE_BINDING_BIN};
        const auto rest = args(data, mail, extra);
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }
    ToolProcess process_;
    std::atomic<int> seq_ = 0;
    std::atomic<size_t> from_ = 0;
};

}  // namespace itest
