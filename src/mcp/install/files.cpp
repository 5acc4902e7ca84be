// Reading and replacing the clients' configuration files, and copying the skill folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "mcp/install/install.h"
#include "mcp/utf8.h"

namespace mcp::install {

Outcome<std::optional<std::string>> read_config(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
    // Anything else that cannot be read whole is never taken as empty: writing over it would lose
    // what the user had there.
    const auto refuse = fmt::format("{} cannot be read: edit it by hand", lossy_utf8(file.string()));
    if (ec || status.type() != fs::file_type::regular) return Fault{refuse};
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fault{refuse};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return Fault{refuse};
    return std::optional<std::string>(text.str());
}

std::optional<std::string> backup_and_write(const fs::path& file, const std::string& content) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return ec.message();
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0) {
        auto before = read_config(file);
        if (auto* fault = std::get_if<Fault>(&before)) return fault->text;
        const auto& text = std::get<std::optional<std::string>>(before);
        // The backup holds what the file held, with the same permissions: it may hold tokens.
        const std::string backup = file.string() + ".halvane.bak";
        std::string error;
        if (!base::write_file_atomic(backup, text.value_or(""), &error)) return error;
        if (::chmod(backup.c_str(), old.st_mode & 0777) != 0) return std::string(std::strerror(errno));
    }
    std::string error;
    if (!base::write_file_atomic(file.string(), content, &error, base::Keep::mode_and_links))
        return error;
    return std::nullopt;
}

std::optional<std::string> copy_dir(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    ec.clear();
    fs::create_directories(to, ec);
    if (ec) return ec.message();
    fs::directory_iterator it(from, ec), end;
    if (ec) return ec.message();
    for (; it != end; it.increment(ec)) {
        if (ec) return ec.message();
        const auto& source = it->path();
        const auto target = to / source.filename();
        std::error_code kind_ec;
        if (fs::is_directory(source, kind_ec)) {
            if (auto fault = copy_dir(source, target)) return fault;
            continue;
        }
        if (kind_ec) continue;  // skip entries we cannot read
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return ec.message();
        fs::permissions(target, fs::status(source, ec).permissions(), ec);
        if (ec) return ec.message();
    }
    return std::nullopt;
}

}  // namespace mcp::install
