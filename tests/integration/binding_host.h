#pragma once
// `halvane-binding run` as a child process for the loopback tests: commands with their replies,
// and the events, shell calls and chimes it prints.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_process.h"

namespace itest {

using namespace std::chrono_literals;

class HostTool {
  public:
    using json = nlohmann::json;
    HostTool(const std::string& data, const std::vector<std::string>& env, const std::string& mail)
        : process_(HALVANE_BINDING_BIN, args(data, mail), env) {}

    // The reply to the command (null after the limit).
    json call(const std::string& cmd, const json& args = json::object()) {
        const int seq = ++seq_;
        process_.send_line(json{{"cmd", cmd}, {"args", args}, {"seq", seq}}.dump());
        const std::string line = process_.wait_line(
            [&](const std::string& l) {
                const json j = json::parse(l, nullptr, false);
                return j.is_object() && j.value("seq", -1) == seq;
            },
            20s);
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
            20s);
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
    int finish() {
        process_.close_stdin();
        return process_.wait_exit(20s);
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
