// halvane-embed-assets: turns a built web UI folder into C++ source: every file Brotli-compressed
// under its path, with its content type, and the 'sha256-…' policy source of every script.
//
//   halvane-embed-assets DIR OUT.cpp FUNCTION
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"

namespace fs = std::filesystem;

namespace {

// One file of the folder, with its path relative to that folder and its bytes as read, before
// compression.
struct File {
    std::string path;  // "/index.html"
    std::string bytes;
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the first matching ending, with case counting. "/data.json" does not match ".js", since
// only the end of the path is compared, and "/app.js.map" falls through to the general binary
// type.
std::string content_type(const std::string& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [ext, type] : kTypes)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

// Returns an empty string on failure; main tells that from a good result by also looking at the
// input's size.
std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    // Goes in as the room in the buffer and comes back as the compressed length, to which out is
    // then cut.
    size_t n = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(n);
    return out;
}

// Takes the uncompressed script, because a browser compares a policy hash with the script's
// decoded content.
std::string script_hash(const std::string& bytes) {
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return "'sha256-" + base::to_base64(digest) + "'";
}

void write_bytes(std::ostream& out, const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Made unsigned first: a byte above 127 could be negative as a char and would then index
        // outside kHex.
        const auto b = static_cast<uint8_t>(bytes[i]);
        // For the byte 63 the high half is 3 and the low half 15, giving "0x3f,". A line ends
        // after 24 bytes.
        out << "0x" << kHex[b >> 4] << kHex[b & 15] << (i % 24 == 23 ? ",\n" : ",");
    }
}

std::vector<File> collect(const fs::path& dir) {
    std::vector<File> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        files.push_back({"/" + fs::relative(e.path(), dir).generic_string(), read(e.path())});
    }
    // Directory iteration has no fixed order; sorting gives the same numbering and output for the
    // same files.
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: halvane-embed-assets DIR OUT.cpp FUNCTION\n");
        return 2;
    }
    const auto files = collect(argv[1]);
    std::ostringstream out;
    out << "// The embedded assets of " << fs::path(argv[1]).filename().string()
        << ", written by halvane-embed-assets.\n#include \"app/shell/assets.h\"\n\nnamespace {\n";
    std::string hashes;
    // The index names the array, a0 for the first file, and the table loop below refers to it by
    // the same index, so both must walk files in the same order.
    for (size_t i = 0; i < files.size(); ++i) {
        const auto packed = brotli(files[i].bytes);
        if (packed.empty() && !files[i].bytes.empty()) {
            std::fprintf(stderr, "halvane-embed-assets: cannot compress %s\n",
                         files[i].path.c_str());
            return 1;
        }
        out << "const unsigned char a" << i << "[] = {\n";
        write_bytes(out, packed);
        // The extra zero keeps the array from being empty and is not counted: three compressed
        // bytes make sizeof 4, and the table records 3.
        out << "0};\n";
        if (files[i].path.ends_with(".js"))
            hashes += (hashes.empty() ? "" : " ") + script_hash(files[i].bytes);
    }
    out << "const shell::Asset kAssets[] = {\n";
    for (size_t i = 0; i < files.size(); ++i)
        out << "    {\"" << files[i].path << "\", \"" << content_type(files[i].path) << "\", a" << i
            << ", sizeof a" << i << " - 1, " << files[i].bytes.size() << "},\n";
    out << "};\n}  // namespace\n\nconst shell::AssetTable& " << argv[3]
        << "() {\n    static const shell::AssetTable table{kAssets, \"" << hashes
        << "\"};\n    return table;\n}\n";
    // Opened only after all files were compressed, so a compression failure leaves an existing
    // output file as it was.
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    return file.good() ? 0 : 1;
}
