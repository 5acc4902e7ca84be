#pragma once
// Readers of what the page hands the agent manager: the computer list of the user and the page's
// answer to a tab opening. A refusal is the reader's error text; the command wraps it as the
// argument's error, and nothing reaches the manager.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/native/result.h"
#include "mcp/sessions/types.h"

namespace mcp::sessions {

// An array of {"id", "name", "os"}, each a required text; other members are ignored. One bad
// element refuses the whole list.
::engine::Result<std::vector<CatalogEntry>> read_catalog(const nlohmann::json& computers);

// The number of a tab opening: any unsigned 64-bit integer.
::engine::Result<uint64_t> read_request(const nlohmann::json& value);

// {"outcome": "session", "session": text, "attached": boolean} | {"outcome": "waiting"} |
// {"outcome": "failed", "code": text}; other members are ignored.
::engine::Result<OpenResult> read_open_result(const nlohmann::json& value);

}  // namespace mcp::sessions
