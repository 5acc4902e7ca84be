// Scripted game controllers: pads a test attaches, reads and watches rumble.
#include "platform/headless/controllers.h"

namespace platform::headless {

// Shared by the controller source and its open pads, so a pad stays usable after the source is
// gone. Test changes land in script and reach seen only at pump, while opened and rumbles record
// what the code under test did. mu guards every field.
struct ScriptedControllers::State {
    mutable std::mutex mu;
    uint64_t next_id = 0;
    std::map<uint64_t, Pad> script;  // what the test set
    std::map<uint64_t, Pad> seen;    // what the last pump saw
    std::map<uint64_t, int> opened;
    std::vector<RumbleCall> rumbles;
};

std::shared_ptr<ScriptedControllers::State> ScriptedControllers::make_state() {
    return std::make_shared<State>();
}

namespace {

class ScriptedPad final : public Controller {
  public:
    ScriptedPad(std::shared_ptr<ScriptedControllers::State> state, uint64_t id, std::string name,
                bool can_rumble)
        : state_(std::move(state)), id_(id), name_(std::move(name)), can_rumble_(can_rumble) {
        std::lock_guard lock(state_->mu);
        // Counts live pads, not past opens: two pads open on one id give 2, and closing one gives
        // 1.
        ++state_->opened[id_];
    }
    ~ScriptedPad() override {
        std::lock_guard lock(state_->mu);
        --state_->opened[id_];
        // Closing a pad that can rumble logs a stop with zero strength and time, even if the pad
        // was detached or refuses rumble, so a test's list may end with an entry nobody asked for
        // by calling rumble.
        if (can_rumble_) state_->rumbles.push_back({id_, 0, 0, 0});
    }
    std::string name() const override { return name_; }
    bool can_rumble() const override { return can_rumble_; }
    ControllerReading read() override {
        std::lock_guard lock(state_->mu);
        auto it = state_->seen.find(id_);
        // Readings come from the last pump, so set_reading isn't visible before the next one. A
        // pad missing from seen reads as a default ControllerReading.
        return it == state_->seen.end() ? ControllerReading{} : it->second.reading;
    }
    bool rumble(uint16_t low, uint16_t high, uint32_t ms) override {
        std::lock_guard lock(state_->mu);
        auto it = state_->seen.find(id_);
        // A refused call leaves no trace in rumbles.
        if (it == state_->seen.end() || !can_rumble_ || it->second.refuse_rumble) return false;
        state_->rumbles.push_back({id_, low, high, ms});
        return true;
    }
    bool attached() override {
        std::lock_guard lock(state_->mu);
        return state_->seen.count(id_) != 0;
    }

  private:
    std::shared_ptr<ScriptedControllers::State> state_;
    uint64_t id_;
    std::string name_;
    bool can_rumble_;
};

}  // namespace

uint64_t ScriptedControllers::attach(Pad pad) {
    std::lock_guard lock(state_->mu);
    // Ids start at 1 and are not reused after detach, so a pad still open on an old id can't start
    // reading a newly attached one.
    const uint64_t id = ++state_->next_id;
    state_->script[id] = std::move(pad);
    return id;
}

void ScriptedControllers::detach(uint64_t id) {
    std::lock_guard lock(state_->mu);
    state_->script.erase(id);
}

void ScriptedControllers::set_reading(uint64_t id, const ControllerReading& reading) {
    std::lock_guard lock(state_->mu);
    auto it = state_->script.find(id);
    if (it != state_->script.end()) it->second.reading = reading;
}

void ScriptedControllers::set_refuse(uint64_t id, bool refuse) {
    std::lock_guard lock(state_->mu);
    // Writing both maps makes the refusal work at once, without a pump, and keeps the next pump
    // from undoing it.
    for (auto* pads : {&state_->script, &state_->seen}) {
        auto it = pads->find(id);
        if (it != pads->end()) it->second.refuse_rumble = refuse;
    }
}

std::vector<RumbleCall> ScriptedControllers::rumbles() const {
    std::lock_guard lock(state_->mu);
    return state_->rumbles;
}

int ScriptedControllers::open_count(uint64_t id) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->opened.find(id);
    return it == state_->opened.end() ? 0 : it->second;
}

void ScriptedControllers::pump() {
    std::lock_guard lock(state_->mu);
    // The whole map is replaced, so attaches, detaches and readings made since the last pump
    // appear together.
    state_->seen = state_->script;
}

std::vector<uint64_t> ScriptedControllers::gamepads() {
    std::lock_guard lock(state_->mu);
    std::vector<uint64_t> ids;
    for (const auto& [id, pad] : state_->seen)
        if (pad.gamepad) ids.push_back(id);
    return ids;
}

std::unique_ptr<Controller> ScriptedControllers::open(uint64_t id) {
    std::string name;
    bool can_rumble = false;
    {
        // The lock must end with this block: the ScriptedPad constructor takes the same mutex,
        // which isn't recursive, and would deadlock.
        std::lock_guard lock(state_->mu);
        auto it = state_->seen.find(id);
        if (it == state_->seen.end() || !it->second.gamepad) return nullptr;
        name = it->second.name;
        can_rumble = it->second.can_rumble;
    }
    return std::make_unique<ScriptedPad>(state_, id, std::move(name), can_rumble);
}

}  // namespace platform::headless
