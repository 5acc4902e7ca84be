#pragma once
// The argument records of the tools and their reader.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/tools/action.h"

namespace mcp::tools {

struct OpenArgs {
    std::string computer;
    bool relay = false;
};

struct ActArgs {
    std::string session;
    std::vector<Action> actions;
    ShotMode screenshot = ShotMode::Auto;
};

struct SessionArg {
    std::string session;
};

struct UploadArgs {
    std::string session;
    std::optional<std::vector<std::string>> paths;
    std::optional<Point> drop_at;
    std::optional<std::string> transfer;
    bool cancel = false;
};

struct DownloadArgs {
    std::string session;
    std::optional<std::string> to;
    std::optional<std::string> transfer;
    bool cancel = false;
};

// A record, or the finished failed result (code "bad_request") to answer with unchanged.
template <class R>
struct Parsed {
    std::optional<R> args;
    nlohmann::json failed;
};

// Reads a call's "arguments": an object by key (unknown keys skipped, keys read in ascending byte order,
// the first fault ends the reading), or an array holding the fields in record order. Null counts as
// absent only for the optional fields (paths, drop_at, transfer, to); the defaulted ones (relay,
// cancel, screenshot) may be left out but not null. Defined for the five records above.
template <class R>
Parsed<R> parse(const nlohmann::json& arguments);

}  // namespace mcp::tools
