// "clipboard_read" and "clipboard_write": the clipboard services, their waits and their outcomes.
#include "mcp/act/run/clip.h"

#include "mcp/act/bodies.h"

#include "mcp/clipboard/clipboard.h"
#include "mcp/engine/landed.h"

namespace mcp::act {

namespace asio = boost::asio;

// Both coroutines unpack their action's body, call the matching clipboard service and turn its
// answer into a Step: an AgentError as it came, or a Done with the JSON object. A read also hands
// over the block it got. A write has to be confirmed as landed first, and an unconfirmed one is
// taken back before the failure is reported. add_clipboard enters both in the table by kind from
// which frame picks the body to run.
asio::awaitable<Step> clipboard_read(Runner& r, const tools::Action& action, uint64_t clip_marker,
                                     bool copied) {
    // as() is dereferenced without a test, so the action must really be of this kind; the lookup
    // by kind in frame keeps that true.
    const auto& body = *action.as<tools::Action::ClipboardRead>();
    clipboard::ReadArgs args;
    // The marker only means something after a copy of this batch.
    if (copied) args.baseline = clip_marker;
    // An explicit wait_ms wins, even 0. Without one, a read after a copy passes 1500 and any other
    // read passes 0.
    args.wait_ms = body.wait_ms.value_or(copied ? kCopiedWaitMs : 0);
    args.max_side = body.max_side.value_or(r.state.max_side);
    args.keep = body.save.value_or(false);
    auto reading = clipboard::read(r.engine, r.view, r.files, args, r.clock);
    auto got = co_await std::move(reading);
    if (auto* failed = std::get_if<AgentError>(&got)) co_return std::move(*failed);
    auto& answer = std::get<clipboard::Answer>(got);
    Done done;
    done.object = std::move(answer.object);
    done.blocks.push_back(std::move(answer.block));
    co_return done;
}

asio::awaitable<Step> clipboard_write(Runner& r, const tools::Action& action) {
    const auto& body = *action.as<tools::Action::ClipboardWrite>();
    auto put =
        clipboard::write(r.engine, r.view, r.files, body.text, body.image_path, body.file_paths);
    if (auto* failed = std::get_if<AgentError>(&put)) co_return std::move(*failed);
    auto& written = std::get<clipboard::Written>(put);
    auto landing = engine::landed(r.engine, r.view, written.word, kWriteLanding, r.clock);
    if (!co_await std::move(landing)) {
        // Nothing stays half-offered behind a reported failure.
        if (written.offer) r.engine.withdraw(r.view, *written.offer);
        // Offer and transfer are separate optionals, so each is undone on its own.
        if (written.transfer) r.files.transfers->set(*written.transfer, files::TState::Cancelled);
        co_return AgentError{tools::ErrorCode::TransferFailed,
                             "it did not get into the remote clipboard (busy there, or the "
                             "network): try again, or type the text"};
    }
    Done done;
    done.object = std::move(written.object);
    co_return done;
}

void add_clipboard(Bodies& b) {
    // The index is the kind's numeric value, the same cast frame uses for its lookup; an empty
    // slot there ends in not_built.
    b.by_kind[static_cast<size_t>(tools::Kind::ClipboardRead)] =
        [](Runner& r, const tools::Action& action, const Context& context) {
            return clipboard_read(r, action, context.clip_marker, context.copied);
        };
    b.by_kind[static_cast<size_t>(tools::Kind::ClipboardWrite)] =
        [](Runner& r, const tools::Action& action, const Context&) {
            return clipboard_write(r, action);
        };
}

}  // namespace mcp::act
