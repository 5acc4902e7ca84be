// Store files: atomic replacement under a per-file lock, and the kept-aside copy of a damaged one.
#include "engine/native/store_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "base/atomic_file.h"
#include "engine/native/log.h"

namespace engine {
namespace {

// Builds the map key for store_lock. The path is made absolute and its symbolic links are
// followed, so "/data/x/../pairs.json" and "/data/pairs.json" share one key. weakly_canonical
// accepts a last part that does not exist yet, as before a store's first save.
std::string lock_key(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // Without a resolved path the key comes from the text alone: "." and ".." still fold, but
    // links are not followed.
    if (ec) key = fs::absolute(path, ec).lexically_normal();
    return key.string();
}

}  // namespace

std::mutex& store_lock(const std::string& path) {
    static std::mutex registry_mutex;
    // Entries are not erased and each mutex has its own allocation, so a returned reference stays
    // valid while the map grows.
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    // Guards just the lookup and insertion. It is released on return, before the caller locks the
    // store's own mutex.
    std::lock_guard hold(registry_mutex);
    auto& slot = locks[lock_key(path)];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

StoreText read_store(const std::string& path) {
    StoreText out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // An absent file keeps the default state, missing. Other errors, such as a denied
        // permission, must stay distinct from it, since the file may still hold data.
        if (errno == ENOENT) return out;
        out.state = StoreText::State::unreadable;
        out.error = std::strerror(errno);
        return out;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.state = StoreText::State::unreadable;
            out.error = std::strerror(errno);
            // Drops what earlier rounds read, so that a partial store cannot pass for a whole one.
            out.bytes.clear();
            break;
        }
        // Zero bytes means the end of the file; an empty file is therefore read, with no bytes,
        // and not missing.
        if (n == 0) {
            out.state = StoreText::State::read;
            break;
        }
        out.bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> write_whole(const std::string& path, std::string_view bytes) {
    std::string error;
    if (base::write_file_atomic(path, bytes, &error)) return std::nullopt;
    return error;
}

std::string damaged_name(const std::string& path, uint64_t unix_s) {
    const std::time_t t = static_cast<std::time_t>(unix_s);
    std::tm tm{};
    char stamp[32] = "19700101T000000Z";
    // The time is UTC: 86400 gives "19700102T000000Z". If the conversion fails, the preset stamp
    // stays.
    if (::gmtime_r(&t, &tm) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return path + ".damaged-" + stamp;
}

std::optional<std::string> keep_aside(const std::string& path, std::string_view bytes,
                                      uint64_t unix_s) {
    const std::string first = damaged_name(path, unix_s);
    std::string error = "too many earlier copies";
    for (int n = 1; n <= 1000; ++n) {
        const std::string name = n == 1 ? first : first + "-" + std::to_string(n);
        bool exists = false;
        if (base::write_file_new(name, bytes, &error, &exists)) {
            log_as(kAppTag, fill("{} could not be read; its bytes are kept in {}", {path, name}));
            return name;
        }
        // Another name helps just when this one is taken. Any other failure, such as a full disk,
        // ends the search with its reason in error.
        if (!exists) break;
    }
    log_as(kAppTag,
           fill("{} could not be read, and no copy of it could be kept: {}", {path, error}));
    return std::nullopt;
}

}  // namespace engine
