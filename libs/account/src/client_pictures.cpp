// Computer pictures as client requests, and their sealed copies in the cache folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "account/client.h"
#include "account/pictures.h"
#include "base/atomic_file.h"

namespace account {
namespace {

// Creates path and its missing parents owner-only; folders that exist keep their mode.
bool make_private_dirs(const std::filesystem::path& path) {
    std::filesystem::path built;
    for (const auto& part : path) {
        // Grows the path one part at a time because mkdir makes a single level: /a/b is tried as
        // /, then /a, then /a/b.
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// At most one byte more than a sealed picture can hold: a longer file cannot open anyway.
std::optional<std::vector<uint8_t>> read_cached(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link in place of the file, and O_CLOEXEC keeps the descriptor
    // out of programs started later. A file that is missing or cannot be opened simply counts as
    // not cached.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes(pictures::kMaxSealedBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        // read may return less than asked, so the loop goes on from got until the file ends or the
        // buffer is full. A call interrupted by a signal is repeated.
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // An empty file gives an empty vector, not nullopt, and so still counts as a cached copy.
    bytes.resize(got);
    return bytes;
}

}  // namespace

// The name holds both slot and hash, so a changed picture has another file name and an outdated
// file is not found for it.
std::optional<std::filesystem::path> Client::picture_file(std::string_view slot,
                                                          std::string_view hash) {
    // Both go into a file name: only the form this client itself makes may.
    if (!pictures::valid_name(slot) || !pictures::valid_name(hash)) return std::nullopt;
    auto dir = cache_dir();
    if (!dir) return std::nullopt;
    return *dir / "pictures" / (std::string(slot) + "-" + std::string(hash) + ".bin");
}

// Saving is best effort and reports nothing: without a cached file, the next picture_get_at asks
// the service.
void Client::keep_picture(std::string_view slot, std::string_view hash,
                          std::span<const uint8_t> sealed) {
    const auto file = picture_file(slot, hash);
    if (!file) return;
    // Has to run before the write. The new file has the same slot prefix, so a later sweep would
    // delete it too.
    forget_slot(slot);
    if (!make_private_dirs(file->parent_path())) return;
    (void)base::write_file_atomic(
        file->string(), std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()),
        nullptr);
}

void Client::forget_slot(std::string_view slot) {
    if (!pictures::valid_name(slot)) return;
    const auto dir = cache_dir();
    if (!dir) return;
    // The dash closes the slot name: ab- matches ab-1.bin but not abc-1.bin.
    const std::string prefix = std::string(slot) + "-";
    std::error_code ec;
    // The error-code forms are used so that nothing here throws for a missing folder; it sets ec
    // and the loop body is skipped.
    for (std::filesystem::directory_iterator it(*dir / "pictures", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Tries the cache, then the service, and accepts bytes from either only if they open and their
// hash is the one asked for. An empty optional means there is no matching picture, while a Failure
// means the answer could not be had.
Result<std::optional<std::vector<uint8_t>>, Failure> Client::picture_get_at(
    uint64_t generation, std::string_view computer, std::string_view hash) {
    using Picture = std::optional<std::vector<uint8_t>>;
    auto context = book_context_at(generation);
    if (!context) return context.error();
    const book::Context& c = context.value();
    const std::string slot = crypto::picture_slot(c.key, computer);
    std::optional<std::vector<uint8_t>> sealed;
    if (const auto file = picture_file(slot, hash)) sealed = read_cached(*file);
    const bool fetched = !sealed;
    std::optional<Failure> failed;
    if (fetched) {
        Authed request = authed_send_at(generation, "GET", pictures::path(slot), nullptr);
        if (request.token_failure) return *request.token_failure;
        if (!request.sent) {
            failed = request.sent.error();
        } else if (auto value = json_text::parse_strict(request.sent.value().body)) {
            if (auto body = pictures::read_picture_body(*value)) sealed = std::move(body->blob);
        }
        // Covers a reply that arrived but could not be read. Without it, sealed would still be
        // empty when it is dereferenced below.
        if (!failed && !sealed) failed = Failure(failure::kNetwork);
    }
    // Taken after the request and before its outcome is used, so a reply for a replaced identity
    // is refused and cannot touch the cache.
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    if (failed && failed->code == failure::kNotFound) return Picture();  // no picture
    if (failed) return *failed;
    auto plain = crypto::open_picture(c.key, c.account, slot, *sealed);
    // The hash is of the plain picture, so it can be compared only after opening.
    if (plain && pictures::hash(plain.value()) == hash) {
        // Only fetched bytes are written; a cached copy is already on disk.
        if (fetched) keep_picture(slot, hash, *sealed);
        return Picture(std::move(plain).value());
    }
    // Reached when the copy does not open or has another hash. Dropping the slot's files makes the
    // next call ask the service instead of failing on the same file again.
    forget_slot(slot);
    return Picture();
}

Result<std::string, Failure> Client::picture_put_at(uint64_t generation, std::string_view computer,
                                                    std::span<const uint8_t> jpeg) {
    // Empty input gets the too-large failure as well; exactly kMaxPictureBytes is still accepted.
    if (jpeg.empty() || jpeg.size() > pictures::kMaxPictureBytes) return Failure(failure::kTooLarge);
    auto context = book_context_at(generation);
    if (!context) return context.error();
    const book::Context& c = context.value();
    const std::string slot = crypto::picture_slot(c.key, computer);
    const pictures::PictureBody body{crypto::seal_picture(c.key, c.account, slot, jpeg)};
    const nlohmann::ordered_json sent = pictures::to_json(body);
    Authed request = authed_send_at(generation, "PUT", pictures::path(slot), &sent);
    if (request.token_failure) return *request.token_failure;
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    if (!request.sent) return request.sent.error();
    const std::string hash = pictures::hash(jpeg);
    // The cache changes only after the service has taken the upload, and it stores the very bytes
    // that were sent. The returned hash is the one to pass to picture_get_at.
    keep_picture(slot, hash, body.blob);
    return hash;
}

std::optional<Failure> Client::picture_delete_at(uint64_t generation, std::string_view computer) {
    auto context = book_context_at(generation);
    if (!context) return context.error();
    const std::string slot = crypto::picture_slot(context.value().key, computer);
    Authed request = authed_send_at(generation, "DELETE", pictures::path(slot), nullptr);
    if (request.token_failure) return *request.token_failure;
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    if (!request.sent) return request.sent.error();
    // The cached files go last, so a failed request leaves them in place.
    forget_slot(slot);
    return std::nullopt;
}

}  // namespace account
