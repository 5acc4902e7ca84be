// A file that never replaces another: a second read in the same second gets its own name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "mcp/clipboard/clipboard.h"

namespace mcp::clipboard {

std::variant<fs::path, std::error_code> write_new(const fs::path& dir, const std::string& stem,
                                                  const std::string& ext, std::string_view bytes) {
    constexpr int kTries = 1000;
    for (int n = 1; n <= kTries; ++n) {
        // The first try has the plain name, later ones a number: "a.txt", "a (2).txt", up to "a
        // (1000).txt".
        const fs::path path = dir / (n == 1 ? stem + ext : fmt::format("{} ({}){}", stem, n, ext));
        // O_EXCL makes the existence check and the creation one step, so two writers cannot both
        // get the same name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::error_code(errno, std::generic_category());
        }
        size_t at = 0;
        while (at < bytes.size()) {
            // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
            const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // errno is saved before close and unlink can change it. A write of 0 bytes becomes
                // EIO, as retrying could loop forever.
                const std::error_code ec(put < 0 ? errno : EIO, std::generic_category());
                ::close(fd);
                ::unlink(path.c_str());
                return ec;
            }
            at += static_cast<size_t>(put);
        }
        // Some file systems report a failed write only at close, so the file is not trusted until
        // then.
        if (::close(fd) != 0) {
            const std::error_code ec(errno, std::generic_category());
            ::unlink(path.c_str());
            return ec;
        }
        return path;
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace mcp::clipboard
