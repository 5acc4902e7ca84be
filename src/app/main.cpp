// brellix-desktop: the agent bridge when started with "--mcp" or "--cli", else the application.
#include <cstdio>
#include <string>
#include <vector>

#include "mcp/bridge/main.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (auto status = mcp::bridge::main_with(args)) return *status;
    std::fputs(
        "brellix-desktop: the desktop application is not part of this build yet; "
        "use --mcp or --cli for the agent bridge\n",
        stderr);
    return 1;
}
