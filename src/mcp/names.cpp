/*
 * Builds the socket and marker paths by putting fixed file names under the folder
 * base::runtime_dir reports, and writes the process id to the marker; without that folder both
 * paths are absent and no marker is written.
 */
#include "mcp/names.h"

#include <unistd.h>

#include "base/atomic_file.h"
#include "base/user_dirs.h"

namespace mcp::names {
namespace {

std::optional<std::string> join(std::string_view file) {
    auto dir = temp_dir();
    if (!dir) return std::nullopt;
    return *dir + "/" + std::string(file);
}

}  // namespace

std::optional<std::string> temp_dir() {
    return base::runtime_dir();
}

bool private_dir(const std::string& path) {
    return base::private_dir(path);
}

std::optional<std::string> address() {
    return join(kSocketFile);
}

std::optional<std::string> run_marker() {
    return join(kMarkerFile);
}

void write_run_marker() {
    auto path = run_marker();
    if (!path) return;
    (void)base::write_file_atomic(*path, std::to_string(::getpid()), nullptr);
}

}  // namespace mcp::names
