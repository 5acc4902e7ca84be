// The computers' presence through the dispatcher on the headless fake shell, signed in to the
// local account service, against the local rendezvous service (strict, presence budget
// 1000:1000). 100 computers: ten host endpoints of this process registered at the rendezvous, the
// rest unregistered keys and addresses. Each round times
//   (a) presence::ask with a ticket already fetched (the baseline),
//   (b) one presence ticket request alone (the round trip),
//   (c) presence_query after forget_presence_ticket,
//   (d) presence_query again,
// and prints (c)/((a)+(b)) and (d)/(a) at p50 and p99, with the ticket requests counted in (d).
// Goals: (c) at most the baseline plus one round trip; (d) at most 1.1x the baseline, with no
// ticket request.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "app_account/fake_access.h"
#include "base/clock.h"
#include "base/hex.h"
#include "integration/account_process.h"
#include "integration/rendezvous_process.h"
#include "platform/headless/executor.h"
#include "support/dispatch_call.h"
#include "support/temp_dir.h"
#include "view/presence.h"
#include "view/presence_json.h"
#include "zn/zn.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kHosts = 10;
constexpr int kComputers = 100;
constexpr int kRounds = 60;
constexpr const char* kEmail = "presence@example.org";
constexpr const char* kTicketRequest = "POST /v1/network/presence";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The answer's value; throws on a failed call or a failed flow.
json call(app::dispatch::Dispatcher& d, const std::string& name, json args = json::object()) {
    const json answer = test_support::dispatch_call(d, name, std::move(args)).get();
    const json value = answer.value("value", json());
    if (!answer.at("ok") || (value.is_object() && value.value("ok", true) == false))
        throw std::runtime_error(name + ": " + answer.dump());
    return value;
}

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    test_support::TempDir dir("halvane-presence-bench");
    itest::AccountProcess service(dir.path() + "/account");
    if (!service.running()) throw std::runtime_error("halvane-account did not start");
    itest::RendezvousProcess rv(dir.path() + "/rv", {"--strict", "--ticket-key", service.ticket_key(),
                                                     "--presence-budget", "1000:1000"});
    if (!rv.running()) throw std::runtime_error("halvane-rendezvous did not start");
    const std::string rv_address = "127.0.0.1:" + std::to_string(rv.port());
    ::setenv("BRELLIX_RV", rv_address.c_str(), 1);

    // The registered hosts, and the computers asked about.
    std::vector<zn_ep*> hosts;
    std::vector<std::string> folders;
    json computers = json::array();
    std::vector<presence::Target> targets;
    for (int i = 0; i < kHosts; ++i) {
        folders.push_back(dir.path() + "/host" + std::to_string(i));
        EndpointConfig c{};
        c.role = ZN_ROLE_HOST;
        c.rv_host = "127.0.0.1";
        c.rv_port = rv.port();
        c.state_dir = folders.back().c_str();
        c.idle_timeout_ms = -1;
        zn_ep* ep = zn_ep_start(&c);
        if (ep == nullptr) throw std::runtime_error("a host endpoint did not start");
        hosts.push_back(ep);
        std::array<uint8_t, 32> key{};
        zn_ep_identity_public(ep, key.data());
        computers.push_back({{"id", "host-" + std::to_string(i)}, {"key", base::to_hex(key)}});
    }
    for (int i = kHosts; i < kComputers; ++i) {
        if (i % 2 == 0) {
            std::array<uint8_t, 32> key{};
            randombytes_buf(key.data(), key.size());
            computers.push_back({{"id", "key-" + std::to_string(i)}, {"key", base::to_hex(key)}});
        } else {
            computers.push_back({{"id", "address-" + std::to_string(i)},
                                 {"address", std::to_string(500000000 + i * 7919)}});
        }
    }
    for (const json& c : computers) {
        auto asked = presence::asked_from_json(c);
        targets.push_back(*presence::target(std::get<presence::Asked>(asked)));
    }

    // The signed-in account state and its dispatcher.
    base::ManualClock clock;
    platform::headless::HeadlessExecutor executor{clock};
    shell::headless::FakeShell shell{executor};
    shell.fake_folders.cache = shell::Folder::at(dir.path() + "/cache");
    app::dispatch::Runtime runtime(2);
    auto account = account::Account::start({.api_url = service.base(),
                                            .access = std::make_shared<test_support::FakeAccess>(),
                                            .version = "1.0.0",
                                            .clock = &base::SystemClock::instance(),
                                            .api_options = {}});
    app::dispatch::Dispatcher d({.shell = &shell,
                                 .app = &shell,
                                 .account = account.get(),
                                 .updates = nullptr,
                                 .binding = nullptr,
                                 .mcp = nullptr,
                                 .main_window = {},
                                 .application = nullptr},
                                runtime);
    app::attach_all(d);
    const std::string pending = call(d, "auth_sign_up", {{"email", kEmail},
                                                        {"password", "a long bench passphrase"},
                                                        {"terms", true},
                                                        {"personalData", true},
                                                        {"lang", "en"}})["pending"];
    call(d, "auth_verify_email", {{"pending", pending}, {"code", service.mailed_code(kEmail)}});
    call(d, "auth_finish_sign_up", {{"pending", pending}, {"skipTotp", true}});
    const auto client = account::client(*account).value();
    const json query = {{"computers", computers}};

    // Until every host has registered.
    for (int online = 0;;) {
        online = 0;
        const json items = call(d, "presence_query", query)["items"];
        for (const json& item : items) online += item["online"].get<bool>() ? 1 : 0;
        if (online == kHosts) break;
        if (online > kHosts) throw std::runtime_error("unregistered computers answered online");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::vector<double> a, b, c, dd;
    // Each round asks for a ticket in (b) and in (c) and, when the goal holds, nowhere else.
    const int known = service.requests(kTicketRequest, 1);
    for (int round = 0; round < kRounds; ++round) {
        auto ticket = client->presence_ticket();
        if (!ticket) throw std::runtime_error("presence ticket: " + ticket.error().code);
        auto start = Clock::now();
        auto asked = presence::ask("127.0.0.1", rv.port(), ticket.value(), targets);
        a.push_back(ms_since(start));
        if (!std::holds_alternative<std::vector<presence::Seen>>(asked))
            throw std::runtime_error("presence::ask failed");

        client->forget_presence_ticket();
        start = Clock::now();
        if (!client->presence_ticket()) throw std::runtime_error("presence ticket");
        b.push_back(ms_since(start));

        client->forget_presence_ticket();
        start = Clock::now();
        call(d, "presence_query", query);
        c.push_back(ms_since(start));

        start = Clock::now();
        call(d, "presence_query", query);
        dd.push_back(ms_since(start));
    }
    // Waits a while for one more than the rounds explain, so that late lines are counted too.
    const int ticket_requests_in_d = service.requests(kTicketRequest, known + 2 * kRounds + 1) - known - 2 * kRounds;
    for (const double p : {0.5, 0.99}) {
        const double pa = percentile(a, p), pb = percentile(b, p), pc = percentile(c, p), pd = percentile(dd, p);
        std::printf("p%-2.0f: (a) ask %.2f ms, (b) ticket %.2f ms, (c) query after forget %.2f ms, (d) query "
                    "again %.2f ms; (c)/((a)+(b)) %.2f, (d)/(a) %.2f\n",
                    p * 100, pa, pb, pc, pd, pc / (pa + pb), pd / pa);
    }
    std::printf("ticket requests in (d): %d over %d rounds\n", ticket_requests_in_d, kRounds);
    for (zn_ep* ep : hosts) (void)zn_ep_stop_checked(ep);
    runtime.join();
    return 0;
}
