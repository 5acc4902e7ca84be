#pragma once
// Window hooks of the agent manager that tell nobody, for benchmarks and fuzz targets.
#include "mcp/sessions/hooks.h"

namespace testsupport {

struct NullAgentHooks final : mcp::sessions::Hooks {
    void open(uint64_t, const std::string&, const std::string&) override {}
    void close(const std::string&) override {}
    void approve(const std::string&, const std::string&, const std::string&,
                 const std::string&) override {}
    void session(const std::string&, const std::optional<std::string>&, const std::string&,
                 const std::optional<std::string>&) override {}
    void changed() override {}
};

}  // namespace testsupport
