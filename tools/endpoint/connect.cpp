// Reading the password and connecting a viewer endpoint.
#include "connect.h"

#include <cstdio>
#include <iostream>

namespace tool {
namespace {

bool parse_key(const std::string& hex, uint8_t out[32]) {
    for (size_t i = 0; i < 32; ++i) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

std::string read_password() {
    std::string line;
    std::getline(std::cin, line);
    // getline removes only the newline, so a line ended by CR LF would otherwise leave the CR in
    // the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void wipe(std::string& s) {
    // The bytes are overwritten before clear, which only sets the length to zero and may leave
    // them in memory.
    zn_wipe(s.data(), s.size());
    s.clear();
}

int connect_viewer(zn_ep* ep, const Options& o, std::string& password) {
    // Declared at this level because args keeps a pointer to it until the connect call below.
    uint8_t key[32];
    ConnectArgs args{};
    args.target = o.target;
    args.password = password.empty() ? nullptr : password.c_str();
    if (!o.auth_info.empty()) {
        args.auth_info = o.auth_info.data();
        args.auth_info_len = o.auth_info.size();
    }
    if (!o.expect_key_hex.empty()) {
        if (!parse_key(o.expect_key_hex, key)) {
            wipe(password);
            std::fprintf(stderr, "halvane-endpoint: --expect-key needs 64 hexadecimal digits\n");
            return 2;
        }
        args.expected_host_key = key;
    }
    const int rc = zn_ep_connect_with(ep, &args);
    // Wiped only after the call, since args points into the password; the early return above wipes
    // it too.
    wipe(password);
    if (rc != 0) {
        std::fprintf(stderr, "halvane-endpoint: cannot connect (rendezvous not resolved?)\n");
        return 2;
    }
    return 0;
}

// The result points into the strings of o, so o must stay alive and unchanged while the
// configuration is in use.
ViewerConfig viewer_config(const Options& o, void* user, zv_status_fn status, zv_session_fn session,
                           zv_event_fn event) {
    ViewerConfig c{};
    c.rendezvous_host = o.rv_host.c_str();
    c.rendezvous_port = int32_t(o.rv_port);
    c.state_dir = o.state_dir.c_str();
    c.name = o.name.empty() ? nullptr : o.name.c_str();
    c.mode = o.route_mode;
    c.user = user;
    c.status_cb = status;
    c.session_cb = session;
    c.event_cb = event;
    return c;
}

}  // namespace tool
