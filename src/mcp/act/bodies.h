#pragma once
// The bodies of the action kinds. The frame around every action calls one after it has checked
// the session, paced the input, looked at the screen and set up the expect_change_in watch. Each
// group of kinds registers its bodies with its own add_ function.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/act/batch.h"
#include "mcp/act/runner.h"
#include "mcp/tools/action.h"

namespace mcp::act {

// What the frame hands a body besides the action: the batch's clipboard marker and copy flag, and
// the picture before the action (for the kinds that look first).
struct Context {
    uint64_t clip_marker = 0;
    bool copied = false;
    const Before* before = nullptr;
};

using Body = std::function<boost::asio::awaitable<Step>(Runner&, const tools::Action&,
                                                        const Context&)>;
// Reads the field back after typing that handed over its text: members to add to the result
// ("checked", "unchecked"), or the failure that the text did not land as typed.
using TypedCheck = std::function<boost::asio::awaitable<std::variant<nlohmann::json, AgentError>>(
    Runner&, const std::string&)>;

struct Bodies {
    std::array<Body, tools::kKindCount> by_kind;  // empty: the kind is not in this build
    TypedCheck typed;                             // empty: typed text is not read back
};

// The clicks, drag, pointer moves, button presses and releases, and scrolling.
void add_pointer(Bodies& bodies);

// Reading and writing the host's clipboard.
void add_clipboard(Bodies& bodies);

// Screenshot, zoom, the pointer position, the waits, the display choice and the element list.
void add_observe(Bodies& bodies);

// Key chords, held keys and the keyboard layout.
void add_keyboard(Bodies& bodies);

// Typing text, and reading the field back afterwards.
void add_text(Bodies& bodies);

// Every body of this build.
const Bodies& bodies();

// One action in its frame, with the given bodies.
boost::asio::awaitable<Step> frame(Runner& runner, const tools::Action& action,
                                   uint64_t clip_marker, bool copied, const Bodies& with);

}  // namespace mcp::act
