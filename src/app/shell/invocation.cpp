// Resolvers and channels of page invocations.
#include "app/shell/invocation.h"

#include "app/shell/json_text.h"

namespace shell {

// Turns answers and progress messages into JSON text and passes them to a sink given at
// construction. Copies of a resolver share one State: the first answer takes the sink out, and the
// destructor answers with an error if nobody did. A channel sends its messages and a single end
// mark under one mutex. Invocation::channel looks up the channel's id in the arguments and lets
// open_channel turn it into an object.
struct Resolver::State {
    std::string command;
    ReplySink sink;
    std::mutex mutex;
    bool answered = false;

    void answer(std::string text) {
        ReplySink take;
        {
            std::lock_guard lock(mutex);
            if (answered) return;
            answered = true;
            take = std::move(sink);
        }
        // Runs after the lock is released, so a sink that calls pending() cannot deadlock on the
        // mutex.
        if (take) take(std::move(text));
    }
    ~State() {
        if (!answered && sink)
            sink(to_json_text(
                {{"ok", false}, {"error", "command " + command + " was not answered"}}));
    }
};

Resolver::Resolver(std::string command, ReplySink sink) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

void Resolver::resolve(const nlohmann::json& value) const {
    state_->answer(to_json_text({{"ok", true}, {"value", value}}));
}

void Resolver::reject(const nlohmann::json& error) const {
    state_->answer(to_json_text({{"ok", false}, {"error", error}}));
}

bool Resolver::pending() const {
    std::lock_guard lock(state_->mutex);
    return !state_->answered;
}

Channel::Channel(uint64_t id, Sink sink) : id_(id), sink_(std::move(sink)) {}

Channel::~Channel() {
    end();
}

bool Channel::send(const nlohmann::json& message) {
    // The sink runs under the lock so that two threads' sends keep one order end to end.
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    sink_(id_, to_json_text(message), false);
    return true;
}

void Channel::end() {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    sink_(id_, {}, true);
}

std::shared_ptr<Channel> Invocation::channel(std::string_view key) const {
    if (!args.is_object() || !open_channel) return nullptr;
    const auto it = args.find(key);
    // {"__channel__": 7} gives id 7; a second member or a negative number gives null.
    if (it == args.end() || !it->is_object() || it->size() != 1) return nullptr;
    const auto id = it->find("__channel__");
    if (id == it->end() || !id->is_number_unsigned()) return nullptr;
    return open_channel(id->get<uint64_t>());
}

}  // namespace shell
