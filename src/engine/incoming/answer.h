#pragma once
// The host user's answer to the head request: the command, and the one place where an answer
// reaches the native host.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/incoming/answer_args.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/state.h"

namespace engine::incoming {

// The command's arguments, with a remember choice kept only for an acceptance and a block only
// for a decline.
Result<AnswerArgs> answer_args(const nlohmann::json& args);

// The answer of a host that serves no remote help: none, or the error text.
std::optional<std::string> answer_ordinary(Engine& engine, AnswerArgs args);

// The whole command on this thread: the remote-help branch when the host serves a session, else
// the ordinary one. Null, or the error text.
Result<nlohmann::json> engine_answer(Engine& engine, const nlohmann::json& args);

// Answers the head: "host-unavailable", "request-stale", or the native answer's error. Holds the
// host slot across the native answer; the engine reports the request gone on this thread. A
// decline with a block starts the block on a thread of its own once the engine declined.
std::optional<std::string> answer(Engine& engine, const std::string& req, bool accept,
                                  std::vector<std::string> perms, std::optional<bool> remember,
                                  std::optional<BlockAnswer> block,
                                  const assistance::VerifiedAdmission* admission);

}  // namespace engine::incoming
