// The install id: read it back, or make and keep a new one.
#include "app/updates/install_id.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/hex.h"

namespace updates {
namespace {

// Gives a data folder an id that stays the same between calls: install_id reads the stored text,
// trims it and returns it if well_formed accepts it. A file that is absent, blank or malformed is
// not an error but leads to a new id, which is returned only after it has been written.
bool well_formed(std::string_view id) {
    if (id.size() != 32) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

engine::Result<std::string> install_id(const std::string& data_dir) {
    const std::string path = data_dir + "/install-id";
    if (std::ifstream in{path}; in) {
        std::ostringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        const auto first = text.find_first_not_of(" \t\r\n\v\f");
        if (first != std::string::npos) {
            const auto last = text.find_last_not_of(" \t\r\n\v\f");
            // For " ab\n", first is 1 and last is 2, so two characters are kept.
            text = text.substr(first, last - first + 1);
            if (well_formed(text)) return text;
        }
    }
    // Sixteen bytes make 32 hexadecimal digits, the length well_formed asks for when the file is
    // read back.
    uint8_t bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    const std::string id = base::to_hex(bytes);
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return engine::Error{ec.message()};
    std::string error;
    if (!base::write_file_atomic(path, id, &error)) return engine::Error{error};
    return id;
}

}  // namespace updates
