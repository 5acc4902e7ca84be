/*
 * Plays the engine's part from a script and keeps a log of what was asked of it. A typical method
 * takes mu_, writes its line, gives the empty or false answer if the view was closed, and
 * otherwise answers from the public fields, either a queue run through play() or a single value.
 * Input events are also written out in full to a second log. Tests fill the fields first, run the
 * code under test, then read the logs; show() and ack() change answers under the lock while that
 * code runs.
 */
#pragma once
// An engine port for tests: records every call as one text line, and answers from what the test
// put in: pictures, clipboard records and words, input codes, offer and save numbers. Views count
// as open unless closed(). Thread-safe like the real one.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mcp/engine/agent_engine.h"

namespace testsupport {

class ScriptedAgentEngine final : public mcp::engine::AgentEngine {
  public:
    using Box = mcp::engine::Box;
    using Encoded = mcp::engine::Encoded;
    using Gray = mcp::engine::Gray;
    using SizedGray = mcp::engine::SizedGray;
    using ClipRecord = mcp::engine::ClipRecord;
    using InputCode = mcp::engine::InputCode;
    using Point = mcp::engine::Point;

    // The calls so far, e.g. "set_agent v1 1 0", "control v1 agent Claude", "cancel_save v1 7".
    std::vector<std::string> calls() const {
        std::lock_guard hold(mu_);
        return calls_;
    }
    // The calls so far, forgotten.
    std::vector<std::string> take_calls() {
        std::lock_guard hold(mu_);
        return std::exchange(calls_, {});
    }
    // Every event input() was handed, sent or not, in full: "move 10 20", "button 1 down 10 20",
    // "key 225 up", "char 97", "wheel 0 3 10 20".
    std::vector<std::string> take_events() {
        std::lock_guard hold(mu_);
        return std::exchange(events_, {});
    }
    // Nothing takes a view out of closed_ again, so it stays closed for the life of the engine. A
    // name not met before counts as open.
    void close(const std::string& view) {
        std::lock_guard hold(mu_);
        closed_.insert(view);
    }

    // Answers, played in order; the last one stays.
    std::deque<Encoded> pictures;
    std::deque<Gray> thumbs;
    std::deque<SizedGray> grays;
    // While this is empty, input() answers Sent for an open view.
    std::deque<InputCode> input_codes;
    // An entry may itself be nullopt: with {nullopt, "hi"}, clip_said() answers nothing once, then
    // "hi" on every later call.
    std::deque<std::optional<std::string>> clip_words;
    std::optional<ClipRecord> clip_record;
    std::optional<uint64_t> seq;
    bool pending_clip = false;
    uint32_t next_offer = 1;
    uint32_t next_save = 1;
    bool refuse_offer = false;
    bool refuse_save = false;
    // input() adds one to next_input for an event answered with Sent. Set to nullopt, it is left
    // alone and input_next() answers nullopt.
    std::optional<uint32_t> next_input = 1, acked_input = 0;
    // The host acknowledges every input at once; without, input_acked() answers acked_input.
    bool acks = true;

    // A new picture from now on: its number, the thumbnail and the gray picture of any box.
    void show(uint64_t number, Gray thumb, std::optional<SizedGray> box = std::nullopt) {
        // Number and pictures change under one hold of the lock, so a thumb() made after
        // picture_seq() gave this number does not get the older thumbnail. Each queue is replaced
        // by a single entry, which play() then repeats; without a box the gray pictures stay as
        // they were.
        std::lock_guard hold(mu_);
        seq = number;
        thumbs = {std::move(thumb)};
        if (box) grays = {std::move(*box)};
    }
    // Has an effect on input_acked() only while acks is false.
    void ack(uint32_t number) {
        std::lock_guard hold(mu_);
        acked_input = number;
    }

    std::optional<Encoded> capture(const std::string& view, std::optional<Box> region,
                                   uint32_t max_side, bool upscale, uint8_t quality) override {
        std::lock_guard hold(mu_);
        // Noted before the view is checked, so calls on a closed view are in the log too. A
        // missing region is written as a dash: "capture v1 - 800 0 75" is the whole picture, at
        // most 800 a side, no upscaling, quality 75.
        note(fmt::format("capture {} {} {} {} {}", view,
                         region ? fmt::format("{},{},{},{}", region->x0, region->y0, region->x1,
                                              region->y1)
                                : "-",
                         max_side, upscale ? 1 : 0, quality));
        if (!open(view)) return std::nullopt;
        return play(pictures);
    }
    std::optional<Gray> thumb(const std::string& view, uint32_t side) override {
        std::lock_guard hold(mu_);
        note(fmt::format("thumb {} {}", view, side));
        if (!open(view)) return std::nullopt;
        return play(thumbs);
    }
    std::optional<SizedGray> gray(const std::string& view, Box box, uint32_t side) override {
        std::lock_guard hold(mu_);
        note(fmt::format("gray {} {},{},{},{} {}", view, box.x0, box.y0, box.x1, box.y1, side));
        if (!open(view)) return std::nullopt;
        return play(grays);
    }
    std::optional<uint64_t> picture_seq(const std::string& view) override {
        std::lock_guard hold(mu_);
        note(fmt::format("picture_seq {}", view));
        if (!open(view)) return std::nullopt;
        return seq;
    }
    InputCode input(const std::string& view, const InputEvent& event) override {
        std::lock_guard hold(mu_);
        note(fmt::format("input {} {} {} {}", view, event.type, event.x, event.y));
        events_.push_back(describe(event));
        if (!open(view)) return InputCode::NoView;
        // A closed view returns above, so it uses up neither a scripted code nor an input number.
        // With next_input at 1, one Sent event makes it 2; an event answered with another code
        // leaves it at 1.
        const InputCode code = play(input_codes).value_or(InputCode::Sent);
        if (code == InputCode::Sent && next_input) ++*next_input;
        return code;
    }
    // Leaves no line in calls(), like input_acked(), clip_pending() and clip_said(), so tests that
    // compare the log do not depend on how often these are asked.
    std::optional<uint32_t> input_next(const std::string& view) override {
        std::lock_guard hold(mu_);
        return open(view) ? next_input : std::nullopt;
    }
    std::optional<uint32_t> input_acked(const std::string& view) override {
        std::lock_guard hold(mu_);
        if (!open(view)) return std::nullopt;
        // With acks on, this is the same value input_next() gives, so after one sent event both
        // answer 2. With it off, the answer stays at acked_input until ack() moves it.
        return acks ? next_input : acked_input;
    }
    void control(const std::string& view, std::string_view kind, std::string_view text) override {
        std::lock_guard hold(mu_);
        // No check for a closed view: the line is the only effect, as in set_activity(),
        // withdraw() and cancel_save().
        note(fmt::format("control {} {} {}", view, kind, text));
    }
    bool resend_layout(const std::string& view) override {
        std::lock_guard hold(mu_);
        note(fmt::format("resend_layout {}", view));
        return open(view);
    }
    bool set_agent(const std::string& view, bool on, bool fresh) override {
        std::lock_guard hold(mu_);
        note(fmt::format("set_agent {} {} {}", view, on ? 1 : 0, fresh ? 1 : 0));
        return open(view);
    }
    void set_activity(const std::string& view, bool on) override {
        std::lock_guard hold(mu_);
        note(fmt::format("set_activity {} {}", view, on ? 1 : 0));
    }
    std::optional<ClipRecord> clip(const std::string& view) override {
        std::lock_guard hold(mu_);
        note(fmt::format("clip {}", view));
        return open(view) ? clip_record : std::nullopt;
    }
    bool clip_text(const std::string& view, std::string_view text) override {
        std::lock_guard hold(mu_);
        note(fmt::format("clip_text {} {}", view, text));
        return open(view);
    }
    bool clip_pending(const std::string& view) override {
        std::lock_guard hold(mu_);
        return open(view) && pending_clip;
    }
    std::optional<std::string> clip_said(const std::string& view) override {
        std::lock_guard hold(mu_);
        if (!open(view)) return std::nullopt;
        // play() gives an optional of an optional; value_or() folds an empty script into the same
        // nullopt as a scripted one.
        return play(clip_words).value_or(std::nullopt);
    }
    std::optional<uint32_t> offer(const std::string& view,
                                  const std::vector<std::filesystem::path>& paths, bool picture,
                                  std::optional<Point> drop) override {
        std::lock_guard hold(mu_);
        // Only the number of paths is logged, not their names: two files without a drop point read
        // "offer v1 2 0 -".
        note(fmt::format("offer {} {} {} {}", view, paths.size(), picture ? 1 : 0,
                         drop ? fmt::format("{},{}", drop->first, drop->second) : "-"));
        if (!open(view) || refuse_offer) return std::nullopt;
        // A refused offer returns above and uses no number. Saves count separately, so the first
        // offer and the first save are both 1.
        return next_offer++;
    }
    std::optional<uint32_t> save(const std::string& view, uint32_t id,
                                 const std::filesystem::path& destination) override {
        std::lock_guard hold(mu_);
        note(fmt::format("save {} {} {}", view, id, destination.string()));
        if (!open(view) || refuse_save) return std::nullopt;
        return next_save++;
    }
    void withdraw(const std::string& view, uint32_t id) override {
        std::lock_guard hold(mu_);
        note(fmt::format("withdraw {} {}", view, id));
    }
    void cancel_save(const std::string& view, uint32_t id) override {
        std::lock_guard hold(mu_);
        note(fmt::format("cancel_save {} {}", view, id));
    }
    std::optional<Encoded> image_fit(std::span<const uint8_t> bytes, uint32_t max_side,
                                     uint8_t quality) override {
        std::lock_guard hold(mu_);
        note(fmt::format("image_fit {} {} {}", bytes.size(), max_side, quality));
        // Takes from the same queue as capture(). With pictures {A, B}, a capture() gets A, the
        // next image_fit() gets B, and both get B from then on.
        return play(pictures);
    }

  private:
    // The text form that take_events() returns. Coordinates are cast to int32_t here, while the
    // line in calls() prints them as they came; a type outside 0 to 4 is logged by its number.
    static std::string describe(const InputEvent& e) {
        const auto x = static_cast<int32_t>(e.x), y = static_cast<int32_t>(e.y);
        const char* updown = e.down ? "down" : "up";
        switch (e.type) {
            case 0: return fmt::format("move {} {}", x, y);
            case 1: return fmt::format("button {} {} {} {}", e.button, updown, x, y);
            case 2: return fmt::format("wheel {} {} {} {}", e.dx, e.dy, x, y);
            case 3: return fmt::format("key {} {}", e.key, updown);
            case 4: return fmt::format("char {}", e.code);
            default: return fmt::format("type {}", e.type);
        }
    }
    // This and the other private helpers do not lock: the caller holds mu_. As mu_ is not
    // recursive, a public method that locks must not call another one that does.
    bool open(const std::string& view) const { return !closed_.contains(view); }
    void note(std::string line) { calls_.push_back(std::move(line)); }
    template <class T>
    static std::optional<T> play(std::deque<T>& answers) {
        if (answers.empty()) return std::nullopt;
        // Copied, not moved, because the last entry stays in the queue for later calls: {A, B}
        // plays A, B, B and so on.
        T first = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return first;
    }

    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::vector<std::string> events_;
    std::set<std::string> closed_;
};

}  // namespace testsupport
