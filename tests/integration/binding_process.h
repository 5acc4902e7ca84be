#pragma once
// `halvane-binding run` as a child process for tests: commands sent as JSON lines and their
// replies, events and progress objects read back from what it prints.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_process.h"

namespace itest {

class BindingTool {
  public:
    // Signs up a fresh account when mail (the service's mail file) is given, else uses the
    // account the keychain holds.
    BindingTool(const std::string& data, const std::vector<std::string>& env,
                const std::string& mail)
        : process_(HALVANE_BINDING_BIN, args(data, mail), env) {}

    // The reply to the command (null after the limit).
    nlohmann::json call(const std::string& cmd,
                        const nlohmann::json& args = nlohmann::json::object()) {
        const int seq = send(cmd, args);
        return reply(seq);
    }
    // Sends the command without waiting: its sequence number.
    int send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        const int seq = ++seq_;
        process_.send_line(nlohmann::json{{"cmd", cmd}, {"args", args}, {"seq", seq}}.dump());
        return seq;
    }
    nlohmann::json reply(int seq) {
        return line_where([&](const nlohmann::json& j) {
            return j.contains("reply") && j.value("seq", -1) == seq;
        });
    }
    // The first event of that name whose payload satisfies pred.
    nlohmann::json event(const std::string& name,
                         const std::function<bool(const nlohmann::json&)>& pred) {
        const nlohmann::json j = line_where([&](const nlohmann::json& l) {
            return l.value("event", "") == name && pred(l["payload"]);
        });
        return j.is_object() ? j["payload"] : nlohmann::json();
    }
    // Every printed line that is a JSON object satisfying pred, in order.
    std::vector<nlohmann::json> all(const std::function<bool(const nlohmann::json&)>& pred) {
        std::vector<nlohmann::json> out;
        for (const auto& l : process_.lines()) {
            const auto j = nlohmann::json::parse(l, nullptr, false);
            if (j.is_object() && pred(j)) out.push_back(j);
        }
        return out;
    }
    size_t count(const std::string& name) {
        return all([&](const nlohmann::json& j) { return j.value("event", "") == name; }).size();
    }
    int finish() {
        process_.close_stdin();
        return process_.wait_exit(std::chrono::seconds(20));
    }

    // The first printed JSON object that satisfies pred (null after the limit).
    nlohmann::json line_where(const std::function<bool(const nlohmann::json&)>& pred) {
        const std::string line = process_.wait_line(
            [&](const std::string& l) {
                const auto j = nlohmann::json::parse(l, nullptr, false);
                return j.is_object() && pred(j);
            },
            std::chrono::seconds(20));
        return line.empty() ? nlohmann::json() : nlohmann::json::parse(line);
    }

  private:
    static std::vector<std::string> args(const std::string& data, const std::string& mail) {
        std::vector<std::string> a = {"run", "--data", data};
        if (!mail.empty()) a.insert(a.end(), {"--sign-up", mail});
        return a;
    }
    ToolProcess process_;
    int seq_ = 0;
};

}  // namespace itest
