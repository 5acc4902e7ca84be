#pragma once
// The file-system side of the agent file tools: free space, the removal of emptied download
// folders, how big a file tree is, the answer of a finished download, the host's listing of
// copied files, and waiting on work handed to the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/files/transfers.h"

namespace mcp::files {

// Bytes the user may still write on the volume that holds `path`: free blocks for unprivileged
// users times the fragment size. None if the volume can't be queried or the path holds a zero byte.
std::optional<uint64_t> free_bytes(const fs::path& path);

// Removes `path` and then each parent while it lies inside `root` and is an empty folder; the
// first folder that cannot go stops the walk. `root` itself goes only with `root_too`.
void prune(const fs::path& path, const fs::path& root, bool root_too);

// A folder: the sum over its entries, links followed, each folder counted once; anything else
// its length. What cannot be read counts 0.
uint64_t size_of(const fs::path& path);

// The reply for a download that was waited for; a failed or cancelled one prunes its folder.
nlohmann::json finish(const FilesCtx& ctx, const Transfer& transfer);

// The host's listing of copied files: its "items" member as given (an empty array when the text
// is not a JSON object with one), and the "name" texts of the object items, in order.
struct Listing {
    nlohmann::json items = nlohmann::json::array();
    std::vector<std::string> names;
};
Listing read_listing(std::string_view text);
// How many entries the listing's "items" array has; 0 when it is not an array.
uint64_t item_count(std::string_view text);

// Runs `work` on the blocking pool (inline without one) and waits for it on the calling task;
// none when the work threw.
using Blocking = std::function<void(std::function<void()>)>;
boost::asio::awaitable<std::optional<bool>> on_pool(const Blocking& pool,
                                                    std::function<bool()> work);

}  // namespace mcp::files
