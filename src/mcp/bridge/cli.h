#pragma once
// The "--cli" one-shot mode: one tool call from a shell, its result printed as indented JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/bridge/env.h"

namespace mcp::bridge {

inline constexpr std::string_view kCliUsage =
    "usage: brellix-desktop --cli <tools|list_computers|open_session|act|upload_files|download_files|close_session> "
    "['<json arguments>' | -]";

// Where the one-shot mode reads and writes.
struct CliIo {
    int in = 0;
    int out = 1;
    int err = 2;
    uint64_t stamp_ms = 0;  // milliseconds since 1970, taken once per run
    // The image folder, or nothing when no private folder could be had there.
    std::optional<std::string> image_dir;
};

// The words after "--cli": exit status 0 (done, or "tools"), 1 (the result has "isError" true) or 2
// (no tool name).
int run_cli(const std::vector<std::string>& words, const Env& env, Ports& ports, const CliIo& io);

// {TMPDIR or the user's private folder}/halvane-cli, made a folder of this user alone; nothing
// when it is not one (another user's, a link, open to others).
std::optional<std::string> cli_image_dir();

// Replaces each image block of result["content"] whose data decodes as base64 and can be written
// by {"mimeType","path","type":"image_file"}; files "{stamp}-{index}.png|jpg" in `dir`, mode 0600.
void save_images(nlohmann::json& result, const std::string& dir, uint64_t stamp_ms);

}  // namespace mcp::bridge
