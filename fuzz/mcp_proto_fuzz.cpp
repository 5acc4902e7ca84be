// The bridge's protocol step on any input line: it never throws, every reply is one JSON-RPC
// object line, and a forwarded call keeps its id and a supported version.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/proto.h"

namespace {

#define CHECK(cond) do { if (!(cond)) std::abort(); } while (0)

using mcp::proto::Step;

void check_line(const std::string& line) {
    CHECK(line.find('\n') == std::string::npos);
    const auto v = nlohmann::json::parse(line, nullptr, false);
    CHECK(v.is_object() && v.value("jsonrpc", "") == "2.0" && v.contains("id"));
    CHECK(v.contains("result") != v.contains("error"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const mcp::proto::ServerSetup setup{"1.0", nlohmann::json::array(), std::string(mcp::proto::kInstructions)};
    mcp::proto::ClientState state;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Several lines share one client state, as on standard input.
    while (!input.empty()) {
        const auto nl = input.find('\n');
        const std::string_view line = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
        const Step s = mcp::proto::step(state, line, setup);
        if (const auto* r = std::get_if<Step::Reply>(&s.what)) check_line(r->line);
        if (const auto* c = std::get_if<Step::Call>(&s.what)) {
            bool known = false;
            for (auto v : mcp::proto::kVersions) known = known || v == c->version;
            CHECK(known);
            CHECK(!c->client.name.empty() || state.client.name.empty());
            const std::string answered = mcp::proto::result_line(c->id, c->version, c->arguments, "1.0");
            check_line(answered);
            CHECK(nlohmann::json::parse(answered)["id"] == c->id);
        }
        if (state.version) CHECK(*state.version == "2025-11-25" || *state.version == "2025-06-18");
    }
    return 0;
}
