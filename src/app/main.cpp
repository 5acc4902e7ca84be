// brellix-desktop: the agent bridge when started with "--mcp" or "--cli", else the application.
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
    return app::run(std::vector<std::string>(argv, argv + argc));
}
