#pragma once
// The remote clipboard for an agent's "act" batch: reading what it holds (text, a picture, a list
// of copied files) and putting text, one picture or local files there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/act/live.h"
#include "mcp/engine/agent_engine.h"
#include "mcp/files/transfers.h"
#include "mcp/sessions/clock.h"

namespace mcp::clipboard {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr size_t kTextInline = 204800;         // bytes of text answered in the block itself
inline constexpr size_t kBeginning = 2048;            // characters shown of a longer text
inline constexpr uint64_t kPictureMax = 64ull << 20;  // bytes of a fetched picture read at most
inline constexpr auto kPoll = 50ms;
inline constexpr auto kPictureWait = 20s;
inline constexpr uint8_t kQuality = 80;

// A read: the structured result and its one content block.
struct Answer {
    nlohmann::json object;
    nlohmann::json block;
};

// A write: the structured result, the word the host reports once it holds the content, and what
// to take back when it never does.
struct Written {
    nlohmann::json object;
    std::string word;
    std::optional<uint32_t> offer;
    std::optional<std::string> transfer;
};

struct ReadArgs {
    std::optional<uint64_t> baseline;  // waits for a newer clipboard than this generation
    uint64_t wait_ms = 0;
    uint32_t max_side = 0;
    bool keep = false;  // a picture is also kept in the download folder
};

boost::asio::awaitable<std::variant<Answer, act::AgentError>> read(engine::AgentEngine& engine,
                                                                   std::string view,
                                                                   files::FilesCtx ctx,
                                                                   ReadArgs args,
                                                                   sessions::Clock& clock);

std::variant<Written, act::AgentError> write(
    engine::AgentEngine& engine, const std::string& view, const files::FilesCtx& ctx,
    const std::optional<std::string>& text, const std::optional<std::string>& image_path,
    const std::optional<std::vector<std::string>>& file_paths);

// Creates "{stem}{ext}" in `dir`, else "{stem} (2){ext}", "(3)"... never replacing a file, and
// writes `bytes` into it: the path, or the system's error.
std::variant<fs::path, std::error_code> write_new(const fs::path& dir, const std::string& stem,
                                                  const std::string& ext, std::string_view bytes);

}  // namespace mcp::clipboard
