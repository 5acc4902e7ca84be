// "download_files": saves what was copied on the remote machine into a freshly made local folder.
#include <fmt/format.h>

#include "mcp/files/calls.h"
#include "mcp/files/ops.h"
#include "mcp/paths.h"
#include "mcp/tools/result.h"
#include "mcp/utf8.h"

namespace mcp::files {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using tools::ErrorCode;

// Serves a download call in one of two ways. Given a transfer id, it cancels that download or
// waits up to 45 s for it. Otherwise it waits for fresh files on the remote clipboard, makes a
// folder, records the transfer, starts the engine's save and polls the record until it ends or 45
// s pass. The record must be in the table before the save starts, so that events arriving ahead of
// the save number are kept for it. Both waits answer through finish().
constexpr uint8_t kFiles = 3;

json no_download(const std::string& id) {
    return tools::error(ErrorCode::BadRequest, fmt::format("no download {} in this session", id));
}

// download() tests the same three conditions again one by one, to choose the error that fits.
bool usable(const engine::ClipRecord& r) {
    return r.kind == kFiles && r.set && !r.text.empty();
}

// The remote clipboard until it holds fresh files, read every 100 ms for up to 3 s; none once
// the view is gone.
asio::awaitable<std::optional<engine::ClipRecord>> copied_files(engine::AgentEngine& engine,
                                                                const std::string& view,
                                                                sessions::Clock& clock) {
    const auto deadline = clock.now() + kClipboardLimit;
    for (;;) {
        auto record = engine.clip(view);
        // At the deadline the last record is returned even if it is not usable, so the caller can
        // tell why.
        if (!record || usable(*record) || clock.now() >= deadline) co_return record;
        co_await clock.sleep(kPoll);
    }
}

}  // namespace

asio::awaitable<json> download(engine::AgentEngine& engine, std::string view, FilesCtx ctx,
                               tools::DownloadArgs args, sessions::Clock& clock) {
    Transfers& table = *ctx.transfers;
    if (args.transfer) {
        const std::string id = *args.transfer;
        const auto t = table.get(id);
        // An upload's id or one from another view gets the same answer as an unknown id.
        if (!t || t->view != view || t->upload) co_return no_download(id);
        if (args.cancel) {
            // Before bind_save() has run there is no save number to cancel. The call that started
            // the download then finds the binding refused and cancels the save itself.
            if (t->save) engine.cancel_save(view, *t->save);
            table.set(id, TState::Cancelled);
            if (t->folder) prune(*t->folder, ctx.download, ctx.default_download);
            co_return cancelled(id);
        }
        auto wait = table.wait(kWaitLimit, id);
        const auto waited = co_await std::move(wait);
        if (!waited) co_return no_download(id);
        co_return finish(ctx, *waited);
    }

    auto reading = copied_files(engine, view, clock);
    const auto record = co_await std::move(reading);
    if (!record) co_return tools::error(ErrorCode::SessionClosed, "the session is over");
    if (record->kind != kFiles)
        co_return tools::error(ErrorCode::NoFiles,
                               "the remote clipboard holds no files: select them there and copy "
                               "(ctrl+c or cmd+c), then call again");
    if (record->text.empty())
        co_return tools::error(ErrorCode::NoFiles,
                               "the remote clipboard still holds the files you uploaded, nothing "
                               "copied there since: select the files there and copy them (ctrl+c "
                               "or cmd+c), then call again");
    if (!record->set)
        co_return tools::error(ErrorCode::ClipboardNotFresh,
                               "those files were copied before you took control or in a pause: "
                               "copy them again");

    const auto dir = paths::download_dir(ctx.download, ctx.computer, args.to, paths::stamp_now());
    if (!dir.ok()) co_return tools::error(ErrorCode::BadRequest, dir.refusal);
    const fs::path& folder = dir.path;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        co_return tools::error(
            ErrorCode::TransferFailed,
            fmt::format("cannot make {}: {}", lossy_utf8(folder.native()), ec.message()));

    const std::string id = table.add(view, false, record->transfer, std::nullopt,
                                     TState::InProgress, folder, item_count(record->text));
    // Set before the save starts, so that event() can already prune the folder if the save ends
    // badly.
    table.prune_at_end(id, ctx.download, ctx.default_download);
    const auto save = engine.save(view, record->transfer, folder);
    if (!save) {
        table.set(id, TState::Failed);
        prune(folder, ctx.download, ctx.default_download);
        co_return tools::error(ErrorCode::FilesDisabled,
                               "the remote computer does not give files in this session");
    }
    const uint32_t s = *save;
    // Binding may replay an early "done" event, which can lead to marking the whole folder tree,
    // so it goes to the pool when there is one.
    auto binding = on_pool(
        ctx.blocking, [transfers = ctx.transfers, id, s] { return transfers->bind_save(id, s); });
    const std::optional<bool> bound = co_await std::move(binding);
    // An empty result means the work threw and is treated like a refusal. The loop below still
    // runs and reports the state of the record.
    if (!bound.value_or(false)) engine.cancel_save(view, s);

    const auto deadline = clock.now() + kWaitLimit;
    bool space_checked = false;
    for (;;) {
        const auto t = table.get(id);
        if (!t) co_return no_download(id);
        // The space test waits for a nonzero total and then runs once.
        if (!space_checked && t->total != 0) {
            space_checked = true;
            // A total of 3221225472 bytes needs 4294967296 free. Near the 64-bit limit the sum is
            // capped, as wrapping round would make the need look tiny.
            const uint64_t need =
                t->total > UINT64_MAX - kReserve ? UINT64_MAX : t->total + kReserve;
            const auto free = ctx.free_space ? ctx.free_space(folder) : free_bytes(folder);
            // When the free space is unknown, the download goes on.
            if (free && *free < need) {
                engine.cancel_save(view, s);
                table.set(id, TState::Cancelled);
                prune(folder, ctx.download, ctx.default_download);
                co_return tools::error(
                    ErrorCode::DiskFull,
                    fmt::format("{} MB do not fit on this computer with 1 GB to spare",
                                t->total / kMegabyte));
            }
        }
        // Reaching the deadline does not stop the transfer: finish() then names its id for a later
        // call.
        if (t->state != TState::InProgress || clock.now() >= deadline) co_return finish(ctx, *t);
        co_await clock.sleep(kPoll);
    }
}

}  // namespace mcp::files
