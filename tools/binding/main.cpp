// halvane-binding: a development tool over the engine binding: reads the host's store files as
// the host would, checks host tickets as the host does, and runs the host side as the application
// assembles it.
#include <cstdio>
#include <string>
#include <vector>

#include "check_ticket.h"
#include "read_store.h"
#include "run.h"

namespace {

const char* const kUsage =
    "usage: halvane-binding read-store pairs|blocked|owner-bindings|settings|device-grants FILE\n"
    "       halvane-binding check-ticket --host-id N --viewer-key HEX --now S [--key "
    "KIDHEX:PUBHEX]... "
    "< TICKET\n"
    "       halvane-binding run --data DIR [--agents] [--sign-up MAILFILE [--sign-up-email EMAIL]]\n"
    "                           [--display :N]\n";

bool store_kind(const std::string& kind) {
    return kind == "pairs" || kind == "blocked" || kind == "owner-bindings" || kind == "settings" ||
           kind == "device-grants";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "read-store" && store_kind(args[1]))
        return tool::read_store(args[1], args[2]);
    if (!args.empty() && args[0] == "check-ticket")
        return tool::check_ticket({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "run") {
        const int status = tool::run({args.begin() + 1, args.end()});
        if (status != 2) return status;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
