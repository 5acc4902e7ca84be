#pragma once
// The arguments of the command that answers a request, read from the page's JSON object.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/incoming/answer_rules.h"
#include "engine/native/result.h"

namespace engine::incoming {

struct AnswerArgs {
    std::string req;
    bool accept = false;
    std::vector<std::string> perms;
    std::optional<bool> remember;      // absent or null: no choice
    std::optional<BlockAnswer> block;  // absent or null: no block
};

// Unread members are ignored. An error reads "invalid args `{key}` for command `engine_answer`:
// {what}".
Result<AnswerArgs> read_answer_args(const nlohmann::json& args);

}  // namespace engine::incoming
