#pragma once
// The embedded web UI: each file under its path, Brotli-compressed at rest, with its content
// type; and the 'sha256-…' sources of every script, which the content policy lists.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct Asset {
    std::string_view path;  // "/index.html"
    std::string_view content_type;
    const unsigned char* packed;
    size_t packed_size;
    size_t plain_size;
};

struct AssetTable {
    std::span<const Asset> assets;
    std::string_view script_hashes;  // blank-separated, each in single quotes
};

// The asset at `path` ("/" reads as "/index.html"), or null.
const Asset* find_asset(const AssetTable& table, std::string_view path);
// Its plain bytes; nothing when the packed bytes do not decompress to the recorded size.
std::optional<std::string> unpack(const Asset& asset);
// The policy a page of this table is served with.
std::string page_policy(const AssetTable& table);

}  // namespace shell

// The application's web UI (ui/), embedded by the build.
const shell::AssetTable& halvane_ui_assets();
