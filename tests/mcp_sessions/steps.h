#pragma once
// One action's outcome as a line to compare: "code: message", or the result object.
#include <string>
#include <variant>

#include <fmt/format.h>

#include "mcp/act/batch.h"
#include "mcp/tools/result.h"

namespace runner_test {

inline std::string said(const mcp::act::Step& s) {
    if (const auto* e = std::get_if<mcp::act::AgentError>(&s))
        return fmt::format("{}: {}", mcp::tools::name(e->code), e->message);
    return std::get<mcp::act::Done>(s).object.dump();
}

}  // namespace runner_test
