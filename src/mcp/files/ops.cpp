// Free space, pruning, tree sizes and the listing reader of the agent file tools.
#include "mcp/files/ops.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/paths.h"

namespace mcp::files {

namespace asio = boost::asio;

// Does the file-system work of the file tools: asks a volume for its free space, removes emptied
// folders upwards, adds up tree sizes, reads the host's JSON listing and runs blocking work for a
// coroutine. File-system failures come back as an empty optional, a size of 0 or an early stop,
// and byte counts are capped at the 64-bit maximum. The functions share no state.
std::optional<uint64_t> free_bytes(const fs::path& path) {
    const std::string& native = path.native();
    // c_str() would end at the zero byte and so query another, shorter path.
    if (native.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs v {};
    if (::statvfs(native.c_str(), &v) != 0) return std::nullopt;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

void prune(const fs::path& path, const fs::path& root, bool root_too) {
    fs::path at = path;
    while (paths::within(at, root)) {
        // Both sides are normalised, so /d/./x is recognised as the root /d/x.
        if (!root_too && at.lexically_normal() == root.lexically_normal()) return;
        // rmdir, never a recursive removal: only an empty folder goes.
        if (::rmdir(at.c_str()) != 0) return;
        // The parent of / is / itself, so the walk would not advance from there.
        if (!at.has_relative_path() || at.parent_path() == at) return;
        at = at.parent_path();
    }
}

namespace {

using Seen = std::set<std::pair<dev_t, ino_t>>;

// Folders are known by device and inode, so one reached again through a link adds 0. Files are not
// remembered and count each time they are met.
uint64_t size_below(const fs::path& path, Seen& seen) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    // A link back to a folder above would otherwise be walked for ever.
    if (!seen.insert({st.st_dev, st.st_ino}).second) return 0;
    uint64_t sum = 0;
    std::error_code ec;
    fs::directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const uint64_t part = size_below(it->path(), seen);
        sum = part > UINT64_MAX - sum ? UINT64_MAX : sum + part;
    }
    return sum;
}

}  // namespace

uint64_t size_of(const fs::path& path) {
    Seen seen;
    return size_below(path, seen);
}

Listing read_listing(std::string_view text) {
    Listing out;
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    const auto it = doc.find("items");
    if (it == doc.end()) return out;
    // Kept even when it is not an array, so users of items must check its type as item_count()
    // does.
    out.items = *it;
    if (!out.items.is_array()) return out;
    for (const auto& item : out.items) {
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        if (name != item.end() && name->is_string()) out.names.push_back(name->get<std::string>());
    }
    return out;
}

uint64_t item_count(std::string_view text) {
    const Listing l = read_listing(text);
    return l.items.is_array() ? l.items.size() : 0;
}

asio::awaitable<std::optional<bool>> on_pool(const Blocking& pool, std::function<bool()> work) {
    // Exceptions become an empty result here, since one thrown on a pool thread would not reach
    // the waiting coroutine.
    const auto guarded = [work = std::move(work)]() -> std::optional<bool> {
        try {
            return work();
        } catch (...) {
            return std::nullopt;
        }
    };
    if (!pool) co_return guarded();
    auto initiate = [&pool, &guarded](auto handler) {
        // The guard keeps the caller's context running while the work is away.
        auto work_guard = asio::make_work_guard(asio::get_associated_executor(handler));
        // std::function needs a copyable callable, but the coroutine's handler can only be moved,
        // so it is shared by pointer.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        pool([shared, work_guard, guarded]() mutable {
            const std::optional<bool> answer = guarded();
            // Goes back to the caller's executor, so the coroutine does not resume on the pool's
            // thread.
            asio::dispatch(work_guard.get_executor(),
                           [shared, answer]() mutable { std::move (*shared)(answer); });
            work_guard.reset();
        });
    };
    auto waited = asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<bool>)>(
        std::move(initiate), asio::use_awaitable);
    co_return co_await std::move(waited);
}

}  // namespace mcp::files
