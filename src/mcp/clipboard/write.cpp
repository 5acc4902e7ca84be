// Text, one picture or local files put onto the remote clipboard.
#include <fmt/format.h>

#include "mcp/clipboard/clipboard.h"
#include "mcp/paths.h"
#include "mcp/utf8.h"

namespace mcp::clipboard {

using nlohmann::json;
using tools::ErrorCode;

// When several inputs are given, text wins over image_path and image_path over file_paths; the
// others are ignored without an error.
std::variant<Written, act::AgentError> write(
    engine::AgentEngine& engine, const std::string& view, const files::FilesCtx& ctx,
    const std::optional<std::string>& text, const std::optional<std::string>& image_path,
    const std::optional<std::vector<std::string>>& file_paths) {
    if (text) {
        if (!engine.clip_text(view, *text))
            return act::AgentError{ErrorCode::ClipboardDisabled,
                                   "the host does not take the clipboard in this session"};
        // The word is the one the host reports after taking this text, so the caller can recognise
        // its arrival. Text has neither an offer number nor a transfer row.
        return Written{json{{"kind", "text"}, {"length", scalars(*text).size()}},
                       engine::text_word(*text), std::nullopt, std::nullopt};
    }
    std::vector<std::string> given;
    if (image_path)
        given.push_back(*image_path);
    else if (file_paths)
        given = *file_paths;
    else
        return act::AgentError{ErrorCode::BadRequest, "give text, image_path or file_paths"};
    std::vector<fs::path> checked;
    // Every path is checked before anything is offered, so one refusal means that nothing goes
    // out. The offer uses the path the check returned, not the string that was given.
    for (const auto& p : given) {
        auto c = paths::check_upload(p, ctx.roots, ctx.home);
        if (!c.ok()) return act::AgentError{ErrorCode::PathNotAllowed, c.refusal};
        checked.push_back(std::move(c.path));
    }
    const bool picture = image_path.has_value();
    // The missing drop point sends the offer to the host's clipboard.
    const auto offer = engine.offer(view, checked, picture, std::nullopt);
    if (!offer)
        return act::AgentError{ErrorCode::FilesDisabled,
                               "the host does not take files or pictures in this session"};
    const std::string word = fmt::format("offer {}", *offer);
    if (picture)
        return Written{json{{"kind", "picture"}, {"offer", *offer}}, word, *offer, std::nullopt};
    const uint64_t n = checked.size();
    // Added after the offer because the row carries its number. Only files get a row; a picture
    // returned above without one.
    const std::string id = ctx.transfers->add(view, true, *offer, std::nullopt,
                                              files::TState::ReadyToPaste, std::nullopt, n);
    return Written{json{{"kind", "files"}, {"items", n}, {"transfer", id}}, word, *offer, id};
}

}  // namespace mcp::clipboard
