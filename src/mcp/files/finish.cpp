// The reply for a download that was waited for.
#include <fmt/format.h>

#include "mcp/files/ops.h"
#include "mcp/tools/result.h"
#include "mcp/utf8.h"

namespace mcp::files {

using nlohmann::json;

// Turns the state of a transfer into the tool's reply: a hint to call again while it runs, the
// saved entries once it is done, and an error otherwise. A download that ended badly first has its
// emptied folders pruned.
nlohmann::json finish(const FilesCtx& ctx, const Transfer& t) {
    const bool ended_badly = t.state == TState::Failed || t.state == TState::Cancelled;
    if (ended_badly && t.folder) prune(*t.folder, ctx.download, ctx.default_download);
    if (t.state == TState::InProgress)
        return tools::result(
            {tools::text_block(fmt::format(
                "{} still going: call download_files with transfer {} to wait", t.id, t.id))},
            status(t), false);
    // A Done record without a folder falls through to the error at the end.
    if (t.state == TState::Done && t.folder) {
        json items = json::array();
        std::error_code ec;
        fs::directory_iterator it(*t.folder, ec), end;
        // Lists the top level only, as size_of() adds up what lies below a folder. The error code
        // overloads end the loop on a failure instead of throwing.
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            std::error_code kind_ec;
            const bool folder = fs::is_directory(p, kind_ec);
            items.push_back(json{{"name", lossy_utf8(p.filename().native())},
                                 {"path", lossy_utf8(p.native())},
                                 {"kind", folder ? "folder" : "file"},
                                 {"size", size_of(p)}});
        }
        const std::string folder = lossy_utf8(t.folder->native());
        // Counted here because items is moved into the reply below.
        const size_t n = items.size();
        return tools::result(
            {tools::text_block(fmt::format("Saved {} item(s) into {}", n, folder))},
            json{{"state", "done"},
                 {"folder", folder},
                 {"items", std::move(items)},
                 {"bytes", t.total}},
            false);
    }
    return tools::error(
        tools::ErrorCode::TransferFailed,
        fmt::format("{} ended: {} {}", t.id, display(t.state), t.error.value_or("")));
}

}  // namespace mcp::files
