// Lookup and decompression of the embedded assets.
#include "app/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "app/config.h"

namespace shell {

// Finds an embedded file by exact path in a linear search and unpacks it on demand; the returned
// pointer refers into the table's own array, so it is valid only as long as that array.
const Asset* find_asset(const AssetTable& table, std::string_view path) {
    if (path == "/") path = "/index.html";
    const auto it = std::find_if(table.assets.begin(), table.assets.end(),
                                 [&](const Asset& a) { return a.path == path; });
    return it == table.assets.end() ? nullptr : &*it;
}

std::optional<std::string> unpack(const Asset& asset) {
    std::string out(asset.plain_size, '\0');
    size_t n = out.size();
    // n goes in as the buffer's capacity and comes back as the bytes written, so a stream shorter
    // than recorded fails too.
    if (BrotliDecoderDecompress(asset.packed_size, asset.packed, &n,
                                reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        n != asset.plain_size)
        return std::nullopt;
    return out;
}

std::string page_policy(const AssetTable& table) {
    return config::content_policy(table.script_hashes);
}

}  // namespace shell
