#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/hex.h"

namespace rendezvous {

const char* const kUsage =
    "usage: halvane-rendezvous --listen 127.0.0.1:PORT --state DIR [--relay-port N | --no-relay]\n"
    "         [--strict] [--ticket-key HEX ...] [--no-aliases] [--relay-rate-kbps N]\n"
    "         [--presence-budget BURST:PER_SECOND]\n"
    "         [--delay-ms N] [--loss RATIO] [--reorder RATIO] [--seed N] [--allow-nonlocal]\n";

namespace {

template <class T>
bool read_uint(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool read_ratio(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && out >= 0 && out <= 1;
}

bool read_listen(std::string_view text, zn::Ip4Addr& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string ip(text.substr(0, colon));
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || !read_uint(text.substr(colon + 1), out.port)) return false;
    out.ip = ntohl(a.s_addr);
    return true;
}

// "BURST:PER_SECOND", both whole numbers of at least 1.
bool read_budget(std::string_view text, double& burst, double& per_s) {
    const auto colon = text.find(':');
    uint32_t b = 0, p = 0;
    if (colon == std::string_view::npos || !read_uint(text.substr(0, colon), b) ||
        !read_uint(text.substr(colon + 1), p) || b == 0 || p == 0)
        return false;
    burst = b;
    per_s = p;
    return true;
}

bool read_key(std::string_view text, std::vector<TicketKey>& keys) {
    std::array<uint8_t, 32> pk;
    if (!base::from_hex_into(text, pk)) return false;
    keys.push_back(ticket_key(pk));
    return true;
}

// One option with its value; false when the value does not read.
bool take_value(const std::string& name, const std::string& v, Options& o) {
    Impairments& imp = o.core.impair;
    if (name == "--listen") return read_listen(v, o.listen);
    if (name == "--state") { o.state_dir = v; return !v.empty(); }
    if (name == "--relay-port") return read_uint(v, o.relay_port.emplace(0));
    if (name == "--ticket-key") return read_key(v, o.core.ticket_keys);
    if (name == "--relay-rate-kbps") return read_uint(v, o.core.relay_rate_kbps);
    if (name == "--presence-budget")
        return read_budget(v, o.core.limits.presence_burst, o.core.limits.presence_per_s);
    if (name == "--delay-ms") return read_uint(v, imp.delay_ms);
    if (name == "--loss") return read_ratio(v, imp.loss);
    if (name == "--reorder") return read_ratio(v, imp.reorder);
    if (name == "--seed") return read_uint(v, imp.seed);
    return false;
}

// A switch without a value; false when name is none.
bool take_flag(const std::string& name, Options& o) {
    if (name == "--strict") o.core.strict = true;
    else if (name == "--no-aliases") o.core.aliases = false;
    else if (name == "--no-relay") o.relay = false;
    else if (name == "--allow-nonlocal") o.allow_nonlocal = true;
    else return false;
    return true;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& out, std::string& error) {
    bool listen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (take_flag(name, out)) continue;
        static const char* const kWithValue[] = {"--listen", "--state", "--relay-port", "--ticket-key",
                                                 "--relay-rate-kbps", "--presence-budget", "--delay-ms", "--loss", "--reorder", "--seed"};
        bool known = false;
        for (const char* k : kWithValue) known = known || name == k;
        if (!known) { error = "unknown option " + name; return false; }
        if (i + 1 >= argc) { error = name + " needs a value"; return false; }
        if (!take_value(name, argv[++i], out)) { error = "bad value for " + name + ": " + argv[i]; return false; }
        listen = listen || name == "--listen";
    }
    if (!listen || out.state_dir.empty()) { error = "--listen and --state are required"; return false; }
    if (out.listen.ip >> 24 != 127 && !out.allow_nonlocal) {
        error = "refusing to listen on " + out.listen.ip_str() + ": not a loopback address (--allow-nonlocal)";
        return false;
    }
    return true;
}

}  // namespace rendezvous
