// Reading an item's bytes for the I/O thread: the listing, a picture or a file.
#include "fx_io_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "fx_agent_open.h"
#include "fx_listing.h"
#include "fx_xfer.h"

namespace zn::fx {
namespace {

// The listed path, read-only. A link swapped in for its last component after the listing is
// not followed, and a pipe swapped in does not block the thread.
int open_listed(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// 0 when the newly opened file is still what was listed, else code 3.
uint32_t check_unchanged(int fd, const Item& it) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kErrChanged;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < it.size) return kErrChanged;
    if (size == it.size && listed_mtime_ms(st) != it.mtime_ms) return kErrChanged;
    return 0;
}

// Opens (or reuses) the item's file; 0 or an error code with *fd set.
uint32_t open_item(const Offer& offer, uint32_t item, const Item& it, FileCache& cache, int* fd) {
    if (!offer.agent && cache.fd >= 0 && cache.offer == offer.id && cache.item == item) {
        *fd = cache.fd;
        return 0;
    }
    cache.close();
    const int f = offer.agent ? agent_open(it.path.c_str(), offer.things[it.thing].path.c_str())
                              : open_listed(it.path);
    if (f < 0) return kErrRead;
    if (const uint32_t code = check_unchanged(f, it); code != 0) {
        ::close(f);
        return code;
    }
    *fd = f;
    if (!offer.agent) cache = FileCache{f, offer.id, item};
    return 0;
}

uint32_t read_at(int fd, uint8_t* out, uint64_t offset, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return kErrRead;
        if (r == 0) return kErrChanged;  // the file got shorter
        done += static_cast<uint64_t>(r);
    }
    return 0;
}

uint32_t read_file(const Offer& offer, uint32_t item, const Item& it, FileCache& cache,
                   ServeResult& res) {
    int fd = -1;
    if (const uint32_t code = open_item(offer, item, it, cache, &fd); code != 0) return code;
    const uint32_t code = read_at(fd, res.data.get(), res.from, res.length);
    if (offer.agent) {
        ::close(fd);
    } else if (code != 0) {
        cache.close();
    }
    return code;
}

}  // namespace

void FileCache::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ServeResult serve_item(Offer& offer, uint32_t item, uint64_t from, uint64_t to, FileCache& cache) {
    ServeResult res;
    if (offer.listing_state == kListingNone) build_listing(offer);
    if (offer.listing_state != kListingBuilt) {
        res.code = kErrRead;
        return res;
    }
    if (item > offer.items.size()) {
        res.code = kErrItem;
        return res;
    }
    const Item* it = item == 0 ? nullptr : &offer.items[item - 1];
    const uint64_t size = it == nullptr ? offer.listing.size() : it->kind == ZN_FX_FOLDER ? 0 : it->size;
    res.from = std::min(from, size);
    res.length = std::min(to, size) - res.from;
    res.reaches_end = res.from + res.length >= size;
    if (res.length == 0) return res;
    res.data.reset(new (std::nothrow) uint8_t[res.length]);
    if (!res.data) {
        res.code = kErrRead;
        return res;
    }
    if (it == nullptr) {
        std::memcpy(res.data.get(), offer.listing.data() + res.from, res.length);
    } else if (it->kind == ZN_FX_PICTURE) {
        const Thing& t = offer.things[it->thing];
        if (t.picture == nullptr || res.from + res.length > t.picture_len) {
            res.code = kErrRead;
        } else {
            std::memcpy(res.data.get(), t.picture + res.from, res.length);
        }
    } else {
        res.code = read_file(offer, item, *it, cache, res);
    }
    if (res.code != 0) res.data.reset();
    return res;
}

}  // namespace zn::fx
