// The dispatcher's router and argument check on any page message {"cmd", "args"}. Invariants: a
// name routes only to the row of that exact name; an argument error names the command; and when
// the check passes, every argument of the row reads with its accessor (none aborts).
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatch/args.h"
#include "fuzz_support.h"

namespace {

using app::dispatch::ArgType;

void read_all(const app::dispatch::Row& row, app::dispatch::Args& args) {
    for (const auto& arg : row.args()) {
        if (arg.optional && !args.given(arg.key)) continue;
        switch (arg.type) {
            case ArgType::text: (void)args.text(arg.key); break;
            case ArgType::flag: (void)args.flag(arg.key); break;
            case ArgType::integer: (void)args.integer(arg.key); break;
            case ArgType::number: (void)args.number(arg.key); break;
            case ArgType::array: (void)args.array(arg.key); break;
            case ArgType::object: (void)args.object(arg.key); break;
            case ArgType::any: (void)args.any(arg.key); break;
            case ArgType::channel: (void)args.channel(arg.key); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = nlohmann::json::parse(
        std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;
    const std::string name = message["cmd"];
    const auto index = app::dispatch::route(name);
    if (!index) return 0;
    const auto& row = app::dispatch::rows()[*index];
    CHECK(row.name == name);
    shell::Invocation call{.name = name,
                           .label = "main",
                           .args = message.value("args", nlohmann::json()),
                           .resolver = shell::Resolver(name, [](std::string) {}),
                           .open_channel = {}};
    if (auto error = app::dispatch::check_args(row, call.args)) {
        CHECK(error->find("` for command `" + name + "`: ") != std::string::npos);
        return 0;
    }
    app::dispatch::Args args(row, call);
    read_all(row, args);
    return 0;
}
