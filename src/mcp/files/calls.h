#pragma once
// The agent file tool bodies: "upload_files" hands local files over to the remote machine, on its
// clipboard or dropped onto a screen point; "download_files" stores the files copied there in a
// freshly made local folder. Either one can also wait on or cancel an older transfer, given its id.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/act/state.h"
#include "mcp/engine/agent_engine.h"
#include "mcp/files/transfers.h"
#include "mcp/sessions/clock.h"
#include "mcp/tools/args.h"

namespace mcp::files {

using namespace std::chrono_literals;

inline constexpr size_t kMaxPaths = 100;
inline constexpr auto kWaitLimit = 45s;
inline constexpr auto kLandingLimit = 3s;
inline constexpr auto kClipboardLimit = 3s;
inline constexpr auto kPoll = 100ms;
inline constexpr uint64_t kReserve = 1073741824;  // stays free beyond a download
inline constexpr uint64_t kMegabyte = 1048576;

// What the session's action state says about screenshots: the last one's geometry, none before
// the first, and the host picture size now.
struct ShotFacts {
    std::optional<act::ShotGeometry> shot;
    uint32_t width = 1, height = 1;
};

boost::asio::awaitable<nlohmann::json> upload(engine::AgentEngine& engine, std::string view,
                                              FilesCtx ctx, ShotFacts facts, tools::UploadArgs args,
                                              sessions::Clock& clock);
boost::asio::awaitable<nlohmann::json> download(engine::AgentEngine& engine, std::string view,
                                                FilesCtx ctx, tools::DownloadArgs args,
                                                sessions::Clock& clock);

// {"state": "cancelled", "transfer": id} with the text "{id} cancelled".
nlohmann::json cancelled(const std::string& id);

}  // namespace mcp::files
