// The computers agents may see: the UI's catalogue, waited for, filtered by AI access.
#include <fmt/format.h>

#include <algorithm>

#include "mcp/sessions/agents.h"
#include "mcp/sessions/texts.h"
#include "mcp/tools/result.h"

namespace mcp::sessions {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

}  // namespace

// Gives agents the list of computers they may use. wait_catalog() looks for the published list and
// sleeps between looks until set_catalog() signals or the deadline passes; list_computers() then
// keeps the entries whose ids the policy allows and adds the caller's own session to each. The
// text and the JSON are built in the same loop, so they name the same computers in the same order.
asio::awaitable<std::optional<std::vector<CatalogEntry>>> Agents::wait_catalog() {
    // Fixed once, so the repeated short waits cannot stretch the total.
    const Instant deadline = clock->now() + kCatalogWait;
    for (;;) {
        if (auto list = *catalog.lock()) co_return list;
        const Instant now = clock->now();
        // Tested after the look at the catalogue, so a list that arrives during the last wait is
        // still returned.
        if (now >= deadline) co_return std::nullopt;
        // The notification is the shortcut; the re-check covers a publication between the look
        // and the start of the wait.
        const auto present = [this] { return catalog.lock()->has_value(); };
        // The shorter limit wins: 9.9 s into the wait the next wake-up is at 10 s, not at 10.1 s.
        co_await clock->wait(catalog_changed, present, std::min(deadline, now + kCatalogRecheck));
    }
}

asio::awaitable<json> Agents::list_computers(const Caller& caller) {
    const auto list = co_await wait_catalog();
    if (!list) co_return tools::error(tools::ErrorCode::SignedOut, kSignedOutText);
    const policy::Policy p = *policy.lock();
    // Computer id to session id, for this caller only. emplace() keeps the first entry, so of two
    // sessions on one computer the one with the lower id is listed.
    std::map<std::string, std::string> own;
    for (const auto& [id, s] : *sessions.lock())
        if (s->owner_name == caller.name && s->owner_path == caller.path)
            own.emplace(s->computer_id, id);

    json computers = json::array();
    std::string text;
    for (const auto& e : *list) {
        if (std::find(p.allowed.begin(), p.allowed.end(), e.id) == p.allowed.end()) continue;
        const auto mine = own.find(e.id);
        // JSON null tells the agent that it has no session there yet.
        json session = mine == own.end() ? json(nullptr) : json(mine->second);
        computers.push_back(json{{"id", e.id}, {"name", e.name}, {"os", e.os}, {"session", session}});
        if (!text.empty()) text += '\n';
        text += mine == own.end()
                    ? fmt::format("{} ({}), id {}", e.name, e.os, e.id)
                    : fmt::format("{} ({}), id {}, your session {}", e.name, e.os, e.id, mine->second);
    }
    // Reached when the catalogue is empty as well as when no listed computer is allowed; a missing
    // catalogue was answered above as signed out.
    if (computers.empty())
        text = fmt::format("No computers yet: the user has to turn on AI access for a computer in "
                           "Halvane, {}.",
                           kTurnOnHint);
    co_return tools::result({tools::text_block(std::move(text))},
                            json{{"computers", std::move(computers)}}, false);
}

}  // namespace mcp::sessions
