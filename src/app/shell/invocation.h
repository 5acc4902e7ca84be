#pragma once
// One command call from a page: its name, the calling window, its arguments, the answer's
// resolver and any progress channels among its arguments.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Where a reply goes: the JSON text {"ok":true,"value":…} or {"ok":false,"error":…}. Called
// once, on any thread; the transport hops to the main thread itself.
using ReplySink = std::function<void(std::string reply_text)>;

// Answers one invocation, once, from any thread. Copies share the answer. When the last copy
// goes without an answer, the call is rejected with "command {name} was not answered", so a
// lost answer never reads as success.
class Resolver {
  public:
    Resolver(std::string command, ReplySink sink);
    void resolve(const nlohmann::json& value) const;
    void reject(const nlohmann::json& error) const;
    // False once resolved or rejected.
    bool pending() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A page's progress channel: messages arrive in the order sent, then one end mark. Sends after
// the end are dropped. Any thread; the end is sent when the last reference goes.
class Channel {
  public:
    // Receives each message's JSON text, then (end true) the end mark.
    using Sink = std::function<void(uint64_t id, const std::string& text, bool end)>;
    Channel(uint64_t id, Sink sink);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool send(const nlohmann::json& message);
    void end();
    uint64_t id() const { return id_; }

  private:
    const uint64_t id_;
    Sink sink_;
    std::mutex mutex_;
    bool ended_ = false;
};

struct Invocation {
    std::string name;
    std::string label;  // the calling window
    nlohmann::json args;
    Resolver resolver;
    // The channel passed as argument `key`, or null when that argument is not a channel.
    std::shared_ptr<Channel> channel(std::string_view key) const;

    // How the transport opens a channel the page passed.
    std::function<std::shared_ptr<Channel>(uint64_t id)> open_channel;
};

}  // namespace shell
