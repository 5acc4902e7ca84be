// What the remote clipboard holds, brought to the agent.
#include <stdlib.h>

#include <fstream>

#include <fmt/format.h>

#include "mcp/clipboard/clipboard.h"
#include "mcp/files/ops.h"
#include "mcp/paths.h"
#include "mcp/tools/result.h"
#include "mcp/utf8.h"

namespace mcp::clipboard {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using tools::ErrorCode;
using Outcome = std::variant<Answer, act::AgentError>;

// The values mirror ClipRecord::kind, which read() compares with them as a bare number. Anything
// above kFiles is answered as an empty clipboard, so a further kind needs a value here, a new
// upper bound and a branch in read().
enum Kind : uint8_t { kEmpty = 0, kText = 1, kPicture = 2, kFiles = 3 };

// Keeps the system's own wording, so the agent learns for example that the disk is full and not
// merely that the transfer failed.
act::AgentError io_failed(const std::error_code& ec) {
    return {ErrorCode::TransferFailed, ec.message()};
}

// The first `n` characters of valid UTF-8.
std::string_view first_chars(std::string_view text, size_t n) {
    // Bytes of the form 10xxxxxx continue a character and are passed over; the loop stops at the
    // lead byte that follows the first n characters, so the cut never splits one. With n = 2 the
    // four bytes of "aéb" stop it at index 3 and give "aé". A text with fewer characters comes
    // back whole.
    size_t at = 0;
    for (size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == n) break;
    }
    return text.substr(0, at);
}

Outcome text_answer(const engine::ClipRecord& r, const files::FilesCtx& ctx) {
    // The length counts scalars but the inline limit counts bytes, so two texts of equal length
    // may be answered differently.
    const size_t n = scalars(r.text).size();
    if (r.text.size() <= kTextInline)
        return Answer{json{{"kind", "text"}, {"length", n}}, tools::text_block(r.text)};
    const fs::path dir = ctx.download / paths::computer_folder(ctx.computer);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return io_failed(ec);
    // The file gets the bytes exactly as they came; only the beginning shown below goes through
    // lossy_utf8, because first_chars relies on valid UTF-8.
    const auto made = write_new(dir, "clipboard-" + paths::stamp_now(), ".txt", r.text);
    if (const auto* failed = std::get_if<std::error_code>(&made)) return io_failed(*failed);
    const std::string file = lossy_utf8(std::get<fs::path>(made).native());
    const std::string shown = lossy_utf8(r.text);
    return Answer{json{{"kind", "text"}, {"length", n}, {"file", file}},
                  tools::text_block(fmt::format(
                      "The clipboard holds {} characters; all of it is in {}. Its beginning:\n{}",
                      n, file, first_chars(shown, kBeginning)))};
}

Outcome files_answer(const engine::ClipRecord& r) {
    // Kind files with an empty text stands for the agent's own upload, so there is no listing to
    // read and nothing to download.
    if (r.text.empty())
        return Answer{json{{"kind", "files"}, {"yours", true}},
                      tools::text_block("The remote clipboard holds the files you uploaded; "
                                        "nothing was copied there since.")};
    auto listing = files::read_listing(r.text);
    std::string names;
    for (const auto& name : listing.names) names += (names.empty() ? "" : ", ") + name;
    const size_t count = listing.names.size();
    return Answer{json{{"kind", "files"}, {"items", std::move(listing.items)}},
                  tools::text_block(fmt::format(
                      "{} item(s) copied there: {}. download_files saves them on this computer.",
                      count, names))};
}

// A private folder for one fetched picture, gone with this object whatever happened.
struct Scratch {
    // Stays empty until make_scratch has really created the folder, so a failed creation leaves
    // the destructor nothing to remove.
    fs::path path;
    Scratch() = default;
    // Two copies would both remove the same folder, the first while the other still used it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        // The overload with an error code is needed: an exception leaving a destructor would end
        // the program.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// An empty result means success, and only then does the scratch object own a folder.
std::optional<std::error_code> make_scratch(const fs::path& cache, uint32_t transfer,
                                            Scratch& scratch) {
    // Never a folder relative to wherever the process happens to run.
    if (!cache.is_absolute()) return std::make_error_code(std::errc::no_such_file_or_directory);
    const fs::path base = cache / "agent-clip";
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return ec;
    // mkdtemp overwrites the six X in place, hence the writable string, which afterwards holds the
    // real name. It creates the folder with access for the owner alone, and the random part keeps
    // two reads of the same transfer apart.
    std::string pattern = (base / fmt::format("halvane-clip-{}-XXXXXX", transfer)).native();
    if (!::mkdtemp(pattern.data())) return std::error_code(errno, std::generic_category());
    scratch.path = pattern;
    return std::nullopt;
}

// At most kPictureMax bytes: a larger file is no picture the agent can be shown.
std::variant<std::string, act::AgentError> read_picture(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return io_failed(ec);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kPictureMax) return act::AgentError{ErrorCode::TransferFailed, "not a picture"};
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    // A file that shrank since its size was taken makes the read fall short, which is reported as
    // an error instead of returning trailing zero bytes.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size)))
        return io_failed(std::make_error_code(std::errc::io_error));
    return bytes;
}

// The reference parameters stay valid across the suspensions because read() holds the objects in
// its own frame and awaits this coroutine to its end.
asio::awaitable<Outcome> picture_answer(engine::AgentEngine& engine, const std::string& view,
                                        const files::FilesCtx& ctx, const engine::ClipRecord& r,
                                        const ReadArgs& args) {
    // Declared first and so destroyed last: every co_return below removes the folder, and whatever
    // must outlive it has to be read into memory or copied out before.
    Scratch scratch;
    if (const auto failed = make_scratch(ctx.cache, r.transfer, scratch))
        co_return io_failed(*failed);
    files::Transfers& table = *ctx.transfers;
    // The row comes before the save because its id is what the save number is bound to and what
    // the wait below watches. A refused save must therefore mark it Failed.
    const std::string id = table.add(view, false, r.transfer, std::nullopt,
                                     files::TState::InProgress, scratch.path, 1);
    const auto save = engine.save(view, r.transfer, scratch.path);
    if (!save) {
        table.set(id, files::TState::Failed);
        co_return act::AgentError{ErrorCode::ClipboardDisabled,
                                  "the host does not give its clipboard"};
    }
    const uint32_t s = *save;
    // The binding runs on the blocking pool; the lambda captures its own copies of the table
    // pointer, the id and the save number, so it needs nothing from this frame.
    auto binding = files::on_pool(
        ctx.blocking, [transfers = ctx.transfers, id, s] { return transfers->bind_save(id, s); });
    const std::optional<bool> bound = co_await std::move(binding);
    // No result from the pool counts as a failed binding. The save is cancelled, but the wait
    // still runs and the row it returns decides the answer.
    if (!bound.value_or(false)) engine.cancel_save(view, s);

    auto waiting = table.wait(kPictureWait, id);
    const auto t = co_await std::move(waiting);
    if (!t) {
        engine.cancel_save(view, s);
        co_return act::AgentError{ErrorCode::TransferFailed, "lost"};
    }
    // A failed transfer, one still unfinished when the wait ended and a Done row without a path
    // all end here.
    if (t->state != files::TState::Done || !t->path) {
        // The save may still be writing into the folder that goes next.
        engine.cancel_save(view, s);
        co_return act::AgentError{ErrorCode::TransferFailed,
                                  "the picture did not come within 20 s"};
    }
    const fs::path saved(*t->path);
    auto bytes = read_picture(saved);
    if (auto* failed = std::get_if<act::AgentError>(&bytes)) co_return std::move(*failed);
    const std::string& data = std::get<std::string>(bytes);
    // Only the answer uses the refitted image; data keeps the fetched bytes, and those are what
    // the kept copy below is written from.
    const auto fitted =
        engine.image_fit(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                         args.max_side, kQuality);
    if (!fitted) co_return act::AgentError{ErrorCode::TransferFailed, "not a picture"};
    // These are the dimensions of the image the agent is shown, which may be smaller than the kept
    // file.
    json object{{"kind", "picture"}, {"width", fitted->width}, {"height", fitted->height}};
    if (args.keep) {
        const fs::path dir = ctx.download / paths::computer_folder(ctx.computer);
        std::error_code ignored;
        // The error can be ignored because write_new then fails in the missing folder.
        fs::create_directories(dir, ignored);
        const auto copy = write_new(dir, "clipboard-" + paths::stamp_now(), ".png", data);
        // A copy that could not be written does not fail the read: the picture is still answered,
        // just without "file".
        if (const auto* kept = std::get_if<fs::path>(&copy)) {
            const auto mark = files::quarantine(*kept);
            // As with downloads: a file system without extended attributes keeps the copy unmarked.
            const bool unsupported = mark && (mark->code == std::errc::not_supported ||
                                              mark->code == std::errc::operation_not_supported);
            if (mark && !unsupported)
                co_return act::AgentError{
                    ErrorCode::TransferFailed,
                    fmt::format("download-origin marking failed: {}",
                                mark->text.empty() ? mark->code.message() : mark->text)};
            object["file"] = lossy_utf8(kept->native());
        }
    }
    co_return Answer{std::move(object), tools::image_block(fitted->bytes, fitted->mime)};
}

}  // namespace

// The view, context and arguments are taken by value so that they live in the coroutine frame
// across the waits; the engine and the clock must outlive the call.
asio::awaitable<Outcome> read(engine::AgentEngine& engine, std::string view, files::FilesCtx ctx,
                              ReadArgs args, sessions::Clock& clock) {
    // With wait_ms at 0 the deadline has already come at the first check, so the record is looked
    // at once.
    const auto deadline = clock.now() + std::chrono::milliseconds(args.wait_ms);
    engine::ClipRecord r;
    for (;;) {
        // Fetched anew in each round, so a session that closes during the wait is noticed at the
        // next poll.
        const auto record = engine.clip(view);
        if (!record) co_return act::AgentError{ErrorCode::SessionClosed, "the session is over"};
        r = *record;
        // Without a baseline the first record is taken. With baseline 5, generation 5 keeps
        // polling and 6 ends the wait; at the deadline the current record is answered even if it
        // is unchanged.
        if (!args.baseline || r.generation > *args.baseline || clock.now() >= deadline) break;
        co_await clock.sleep(kPoll);
    }
    // Tested before the freshness check, so an empty clipboard is reported as empty and not as
    // stale.
    if (r.kind == kEmpty || r.kind > kFiles)
        co_return Answer{json{{"kind", "empty"}},
                         tools::text_block("The remote clipboard is empty.")};
    if (!r.set)
        co_return act::AgentError{ErrorCode::ClipboardNotFresh,
                                  "the remote clipboard holds something copied before you took "
                                  "control or in a pause; copy it again"};
    if (r.kind == kText) co_return text_answer(r, ctx);
    if (r.kind == kFiles) co_return files_answer(r);
    // Picture is the only kind left here.
    auto picture = picture_answer(engine, view, ctx, r, args);
    co_return co_await std::move(picture);
}

}  // namespace mcp::clipboard
