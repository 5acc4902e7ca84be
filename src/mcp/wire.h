#pragma once
// Lines of the agent socket between the bridge and the application: the records, their writers and
// the two readers. Pure: no input or output. A line is compact JSON without its line feed; records
// write their members in a fixed order, carried values with their keys in ascending byte order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace mcp::wire {

using Json = nlohmann::json;

struct ClientLine {
    std::string name;
    std::string version;
    std::optional<std::string> cwd;  // left out when absent
    bool operator==(const ClientLine&) const = default;
};

struct CallLine {
    uint64_t id = 0;
    std::string call;
    Json args;
    ClientLine client;
    std::optional<Json> progress;  // written as null when absent
    bool operator==(const CallLine&) const = default;
};

struct Hello {
    uint32_t halvane = 1;
    std::string version;
    bool operator==(const Hello&) const = default;
};

struct ResultLine {
    uint64_t id = 0;
    Json result;
    bool operator==(const ResultLine&) const = default;
};

struct ProgressLine {
    Json progress;
    uint64_t done = 0;
    std::optional<uint64_t> total;  // written as null when absent
    std::string message;
    bool operator==(const ProgressLine&) const = default;
};

struct Invalid {
    bool operator==(const Invalid&) const = default;
};
struct Cancel {
    uint64_t id = 0;
    bool operator==(const Cancel&) const = default;
};

using BridgeLine = std::variant<CallLine, Cancel, Invalid>;
using AppLine = std::variant<Hello, ResultLine, ProgressLine, Invalid>;

// The application's reader: a cancel (an integer "cancel" member wins over everything else), else a
// call record, else Invalid. Never fails.
BridgeLine from_bridge(std::string_view line);

// The bridge's reader: a hello (any line with "halvane"), else a progress line (any with
// "progress"), else a result record, else Invalid. Never fails.
AppLine from_app(std::string_view line);

std::string write(const CallLine& line);
std::string write(const Hello& line);
std::string write(const ResultLine& line);
std::string write(const ProgressLine& line);
std::string cancel_line(uint64_t id);
// The client name that the one-shot command line gives in its call lines.
inline constexpr std::string_view kCliName = "halvane-cli";
// The application's answer to a line that is neither a call nor a cancel.
inline constexpr std::string_view kNotACall = R"({"error":"not a call"})";

}  // namespace mcp::wire
