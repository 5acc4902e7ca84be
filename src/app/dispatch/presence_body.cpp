// presence_query: which of the book's computers are online, asked of the rendezvous service with
// the account's presence ticket.
#include <string>
#include <variant>
#include <vector>

#include "app/dispatch/account_frame.h"
#include "app/dispatch/account_wide_bodies.h"
#include "engine/native/host_system.h"
#include "view/presence.h"
#include "view/presence_json.h"

namespace app::dispatch {

using account::Client;
using nlohmann::json;

namespace {

// Two attempts at most: a ticket the service refuses is dropped, and the second attempt fetches a
// new one. Blocks for the whole exchange, so it runs on the blocking pool.
json ask_with_ticket(Client& client, const dial::HostPort& rendezvous, const std::vector<std::string>& ids,
                     const std::vector<presence::Target>& targets) {
    for (int attempt = 0;; ++attempt) {
        auto ticket = client.presence_ticket();
        if (!ticket) return account::reply::fail(ticket.error());
        auto asked = presence::ask(rendezvous.host, rendezvous.port, ticket.value(), targets);
        if (const auto* seen = std::get_if<std::vector<presence::Seen>>(&asked)) {
            json items = json::array();
            for (size_t i = 0; i < ids.size(); ++i)
                items.push_back(presence::to_json(presence::Item{ids[i], (*seen)[i].online, (*seen)[i].rtt_ms}));
            return account::reply::success({{"items", std::move(items)}});
        }
        const std::string word = std::get<view::Failure>(asked).code;
        if (word == presence::kDenied) {
            client.forget_presence_ticket();
            if (attempt == 0) continue;
        }
        return account::reply::fail(account::Failure(word));
    }
}

}  // namespace

boost::asio::awaitable<Result> presence_query(Call call) {
    std::vector<std::string> ids;
    std::vector<presence::Target> targets;
    for (const json& computer : call.args().array("computers")) {
        auto read = presence::asked_from_json(computer);
        const auto* asked = std::get_if<presence::Asked>(&read);
        if (!asked) co_return call.bad_arg("computers", std::get<view::Failure>(read).code);
        // A computer that can be named neither by key nor by address is not asked about.
        if (auto target = presence::target(*asked)) {
            ids.push_back(asked->id);
            targets.push_back(*target);
        }
    }
    if (targets.empty()) co_return json(account::reply::success({{"items", json::array()}}));
    const dial::HostPort rendezvous = engine::rendezvous();
    const account_frame::Flow flow = [&](Client& client) {
        return ask_with_ticket(client, rendezvous, ids, targets);
    };
    co_return co_await account_frame::run(call, flow);
}

}  // namespace app::dispatch
