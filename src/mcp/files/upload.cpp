// "upload_files": hands local files over to the remote machine.
#include <fmt/format.h>

#include "mcp/act/runner.h"
#include "mcp/engine/landed.h"
#include "mcp/files/calls.h"
#include "mcp/paths.h"
#include "mcp/tools/result.h"

namespace mcp::files {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using tools::ErrorCode;

json no_upload(const std::string& id) {
    return tools::error(ErrorCode::BadRequest, fmt::format("no upload {} in this session", id));
}

// Waits on the table until the transfer ends or kWaitLimit passes. A transfer still running at the
// limit comes back as an ordinary result with its current state, so the agent can call again with
// the same id. Only Failed sets the last argument of tools::result.
asio::awaitable<json> waited(Transfers& table, std::string id) {
    auto wait = table.wait(kWaitLimit, id);
    const std::optional<Transfer> t = co_await std::move(wait);
    if (!t) co_return no_upload(id);
    co_return tools::result({tools::text_block(fmt::format("{}: {}", id, display(t->state)))},
                            status(*t), t->state == TState::Failed);
}

}  // namespace

json cancelled(const std::string& id) {
    return tools::result({tools::text_block(fmt::format("{} cancelled", id))},
                         json{{"state", "cancelled"}, {"transfer", id}}, false);
}

// Works in two modes: with args.transfer it waits for or cancels an upload made by an earlier
// call, and without it offers new paths to the remote side.
asio::awaitable<json> upload(engine::AgentEngine& engine, std::string view, FilesCtx ctx,
                             ShotFacts facts, tools::UploadArgs args, sessions::Clock& clock) {
    Transfers& table = *ctx.transfers;
    if (args.transfer) {
        const std::string id = *args.transfer;
        const auto t = table.get(id);
        // An unknown id, another view's transfer and a download all get the same answer, so a view
        // learns nothing about records that are not its own uploads.
        if (!t || t->view != view || !t->upload) co_return no_upload(id);
        if (args.cancel) {
            engine.withdraw(view, t->offer);
            table.set(id, TState::Cancelled);
            co_return cancelled(id);
        }
        co_return co_await waited(table, id);
    }
    if (!args.paths || args.paths->empty() || args.paths->size() > kMaxPaths)
        co_return tools::error(ErrorCode::BadRequest,
                               "give 1 to 100 paths, or a transfer to wait for");
    // Every path is checked before anything is offered, so a single refusal means none of the
    // call's files go out. The engine gets the path the check returned, not the text that was
    // given.
    std::vector<fs::path> checked;
    for (const auto& given : *args.paths) {
        auto c = paths::check_upload(given, ctx.roots, ctx.home);
        if (!c.ok()) co_return tools::error(ErrorCode::PathNotAllowed, c.refusal);
        checked.push_back(std::move(c.path));
    }
    std::optional<engine::Point> drop;
    if (args.drop_at) {
        if (!facts.shot)
            co_return tools::error(ErrorCode::BadRequest,
                                   "take a screenshot first: drop_at is its pixels");
        // to_host yields either a refusal text or a point, so the string alternative has to be
        // ruled out before std::get takes the point.
        const auto host =
            act::to_host(*facts.shot, facts.width, facts.height, args.drop_at->x, args.drop_at->y);
        if (const auto* refusal = std::get_if<std::string>(&host))
            co_return tools::error(ErrorCode::BadRequest, *refusal);
        const auto& p = std::get<act::HostPoint>(host);
        drop = engine::Point{p.x, p.y};
    }
    const auto offer = engine.offer(view, checked, false, drop);
    if (!offer)
        co_return tools::error(
            ErrorCode::FilesDisabled,
            "the remote computer does not take files in this session (its clipboard and files "
            "permission)");
    const uint64_t n = checked.size();
    // A drop needs no paste, so the record starts as InProgress and this same call waits for its
    // end.
    if (drop) {
        const std::string id =
            table.add(view, true, *offer, std::nullopt, TState::InProgress, std::nullopt, n);
        co_return co_await waited(table, id);
    }
    // Without a drop point the files go to the remote clipboard, and the call waits for that under
    // a key built from the offer number: offer 7 is awaited as "offer 7".
    auto landing =
        engine::landed(engine, view, fmt::format("offer {}", *offer), kLandingLimit, clock);
    if (!co_await std::move(landing)) {
        engine.withdraw(view, *offer);
        co_return tools::error(ErrorCode::TransferFailed,
                               "the files did not get into the remote clipboard (busy there, or "
                               "the network): call upload_files again");
    }
    // The record is added only after the landing succeeded, so a withdrawn offer leaves no id
    // behind. The call then returns at once, since progress now depends on a paste.
    const std::string id =
        table.add(view, true, *offer, std::nullopt, TState::ReadyToPaste, std::nullopt, n);
    co_return tools::result(
        {tools::text_block(fmt::format(
            "{} item(s) are the remote clipboard now ({}): paste them where they belong (ctrl+v "
            "on Windows and Linux, cmd+v on macOS).",
            n, id))},
        json{{"items", n}, {"state", "ready_to_paste"}, {"transfer", id}}, false);
}

}  // namespace mcp::files
