#pragma once
// Whether a viewer of the endpoint tool gets into a host with a password, for the loopback tests
// that include it (their CMake defines HALVANE_ENDPOINT_BIN).
#include <chrono>
#include <string>

#include "support/build_path.h"
#include "tool_process.h"

namespace itest {

// A refused password ends its attempt at once; a blocked viewer hears nothing, so a test that
// expects it to stay out gives it a short limit (a viewer let in on loopback is up well within
// it).
inline bool gets_in(const std::string& rv, const std::string& state, const std::string& id,
                    const std::string& password,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ToolProcess viewer(
        HALVANE_ENDPOINT_BIN,
        {"viewer", "--rv", rv, "--state", state, "--target", id, "--password-stdin", "--for", "8"},
        {}, password);
    const std::string end = viewer.wait_line(
        [](const std::string& l) {
            return l.starts_with("status 6 ") || l.starts_with("status 7 ");
        },
        limit);
    return end.starts_with("status 6 ");
}

}  // namespace itest
