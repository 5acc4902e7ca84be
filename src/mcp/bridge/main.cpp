#include "mcp/bridge/main.h"

#include <signal.h>

#include "base/clock.h"
#include "mcp/bridge/cli.h"
#include "mcp/bridge/stdio.h"

namespace mcp::bridge {

std::optional<int> main_with(const std::vector<std::string>& args) {
    if (args.size() < 2 || (args[1] != "--mcp" && args[1] != "--cli")) return std::nullopt;
    // A reader that went away must not kill the bridge: its writes just fail.
    ::signal(SIGPIPE, SIG_IGN);
    if (args[1] == "--mcp") return run_stdio(Env::real(), 0, 1);
    const std::vector<std::string> words(args.begin() + 2, args.end());
    CliIo io;
    io.stamp_ms = base::SystemClock::instance().wall_us() / 1000;
    // Only a call prints a result that may hold images.
    if (!words.empty() && words[0] != "tools") io.image_dir = cli_image_dir();
    return run_cli(words, Env::real(), real_ports(), io);
}

}  // namespace mcp::bridge
