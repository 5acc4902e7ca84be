// The rendezvous setting and this computer's name.
#include "engine/native/host_system.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/utf8.h"

#ifndef HALVANE_DEFAULT_RENDEZVOUS
// Finds the rendezvous host and port from the environment and a readable name from the system's
// host name. Each has one function that asks the system and one that applies the rule to a given
// text.
#define HALVANE_DEFAULT_RENDEZVOUS "rv.halvane.app"
#endif

namespace engine {

dial::HostPort rendezvous() {
    return rendezvous_from(std::getenv("BRELLIX_RV"));
}

dial::HostPort rendezvous_from(const char* value) {
    if (value == nullptr || *value == '\0') return {HALVANE_DEFAULT_RENDEZVOUS, 0};
    return dial::host_port(value);
}

std::string computer_name() {
    // Zeroed, with the last byte kept out of gethostname's reach, so the text ends in NUL.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return computer_name_of(name);
}

std::string computer_name_of(std::string_view host_name) {
    std::string name = base::lossy_utf8(host_name);
    constexpr std::string_view kLocal = ".local";
    while (name.ends_with(kLocal)) name.resize(name.size() - kLocal.size());
    return name;
}

}  // namespace engine
