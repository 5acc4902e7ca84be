// halvane-device: one device's account client, driven by JSON lines on standard input. A
// development and test tool.
//
//   halvane-device --api URL [--memory-keychain] [--cache DIR]
//
// Input: {"cmd": NAME, "args": {...}, "seq": n} a line. Output: {"reply": NAME, "seq": n,
// "result": REPLY} a line, REPLY being the account reply object. End of input exits 0.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "account/reply.h"
#include "account/state.h"
#include "account/strict_json.h"
#include "commands.h"
#include "memory_access.h"

namespace {

const char* const kUsage = "usage: halvane-device --api URL [--memory-keychain] [--cache DIR]\n";
constexpr const char* kVersion = "0.1.0";

struct Options {
    std::string api;
    std::string cache;
    bool memory = false;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--memory-keychain") {
            o.memory = true;
        } else if ((arg == "--api" || arg == "--cache") && i + 1 < argc) {
            (arg == "--api" ? o.api : o.cache) = argv[++i];
        } else {
            return false;
        }
    }
    return !o.api.empty();
}

// One input line: its reply line.
nlohmann::ordered_json answer(device_tool::Context& context, std::string& line) {
    auto request = account::json_text::parse_strict(line);
    account::wipe(line);
    nlohmann::ordered_json out;
    const bool readable = request && request->is_object() && request->contains("cmd") &&
                          (*request)["cmd"].is_string();
    nlohmann::json args =
        readable && request->contains("args") ? (*request)["args"] : nlohmann::json::object();
    out["reply"] = readable ? (*request)["cmd"] : nlohmann::json(nullptr);
    out["seq"] = request && request->is_object() && request->contains("seq")
                     ? (*request)["seq"]
                     : nlohmann::json(nullptr);
    if (!readable || !args.is_object()) {
        out["result"] = account::reply::fail(account::Failure(account::failure::kBadRequest));
    } else {
        out["result"] =
            device_tool::run_command(context, (*request)["cmd"].get<std::string>(), args);
    }
    return out;
}

}  // namespace

namespace device_tool {

void print_line(const nlohmann::ordered_json& line) {
    static std::mutex mutex;
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace device_tool

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The keychain (an account stored there is picked up at start), or memory that dies with us.
    account::AccountSettings settings;
    settings.api_url = options.api;
    settings.version = kVersion;
    if (options.memory) settings.access = std::make_shared<device_tool::MemoryAccess>();
    auto state = account::Account::start(std::move(settings));
    device_tool::Context context{*state, std::nullopt, options.api};
    if (!options.cache.empty()) context.cache = options.cache;
    if (auto client = state->client(); client && context.cache)
        client->set_cache_dir(*context.cache);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        device_tool::print_line(answer(context, line));
    }
    // Watch tasks may still wait on their streams: leave without running destructors under them.
    std::fflush(stdout);
    if (device_tool::watching()) std::_Exit(0);
    return 0;
}
