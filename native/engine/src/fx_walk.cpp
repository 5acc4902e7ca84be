// Building an offer's listing: every file and folder below its things, taken from the file system
// when the peer first asks, without following symbolic links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "fx_agent_open.h"
#include "fx_listing.h"
#include "fx_names.h"
#include "fx_offer.h"

namespace zn::fx {
namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kFirstItems = 64;
constexpr char kGone[] = "something offered is not there any more or is not a file or a folder";

struct Status {
    bool folder;
    uint64_t size;
    uint64_t mtime_ms;
};

Status status_of(const struct stat& st) {
    const bool folder = S_ISDIR(st.st_mode);
    return {folder, folder ? 0 : static_cast<uint64_t>(st.st_size), listed_mtime_ms(st)};
}

// Ordinary offers: the link's own status; links and anything but folders and files are refused.
bool link_status(const std::string& path, Status* out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return false;
    *out = status_of(st);
    return true;
}

// Agent offers: the status of what the agent opener reaches.
bool agent_status(const std::string& path, const std::string& root, Status* out) {
    const int fd = agent_open(path.c_str(), root.c_str());
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (ok) *out = status_of(st);
    return ok;
}

enum class Added { kYes, kSkipped, kFull };

class Walker {
public:
    explicit Walker(Offer& offer) : offer_(offer) {}

    // A name the reader would refuse is left out (with everything under it) instead of making
    // the whole listing unreadable.
    Added add(uint8_t kind, uint64_t size, uint64_t mtime, const std::string& name,
              const std::string& path, uint32_t thing) {
        if (!listable_name(wire_name(name))) {
            ++skipped;
            return Added::kSkipped;
        }
        std::vector<Item>& items = offer_.items;
        if (items.size() >= kMaxItems) return Added::kFull;
        if (items.capacity() == 0) items.reserve(kFirstItems);
        items.push_back(Item{kind, size, mtime, name, path, thing, 0, {}});
        return Added::kYes;
    }

    bool thing(uint32_t index);

    size_t skipped = 0;

private:
    bool walk(const std::string& path, const std::string& rel, uint32_t thing, int depth);
    std::vector<std::string> names_in(const std::string& path) const;
    bool child_status(const std::string& path, Status* out) const {
        return offer_.agent ? agent_status(path, *root_, out) : link_status(path, out);
    }

    Offer& offer_;
    const std::string* root_ = nullptr;  // agent offers: the thing's own path
};

std::vector<std::string> Walker::names_in(const std::string& path) const {
    std::vector<std::string> names;
    DIR* dir = nullptr;
    if (offer_.agent) {
        const int fd = agent_open(path.c_str(), root_->c_str());
        if (fd >= 0 && (dir = ::fdopendir(fd)) == nullptr) ::close(fd);
    } else {
        dir = ::opendir(path.c_str());
    }
    if (dir == nullptr) return names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view n = d->d_name;
        if (n == "." || n == "..") continue;
        if (offer_.agent && n.front() == '.') continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    // std::string compares bytes as unsigned values, as memcmp does.
    std::sort(names.begin(), names.end());
    return names;
}

bool Walker::walk(const std::string& path, const std::string& rel, uint32_t thing, int depth) {
    if (depth > kMaxDepth) return true;
    for (const std::string& name : names_in(path)) {
        const std::string child = join(path, name);
        const std::string child_rel = join(rel, name);
        Status st{};
        if (!child_status(child, &st)) continue;
        const Added r = add(st.folder ? ZN_FX_FOLDER : ZN_FX_FILE, st.size, st.mtime_ms,
                            child_rel, child, thing);
        if (r == Added::kFull) return false;
        if (r == Added::kYes && st.folder && !walk(child, child_rel, thing, depth + 1)) return false;
    }
    return true;
}

bool Walker::thing(uint32_t index) {
    Thing& t = offer_.things[index];
    if (t.kind == ZN_FX_PICTURE) {
        if (t.picture == nullptr && t.make != nullptr &&
            (t.make(t.arg, &t.picture, &t.picture_len) != 0 || t.picture_len == 0)) {
            std::free(t.picture);
            t.picture = nullptr;
        }
        if (t.picture == nullptr) {
            t.picture_len = 0;
            zn_log("fx", "a picture offered could not be made");
            return true;
        }
        return add(ZN_FX_PICTURE, t.picture_len, 0, t.name, std::string(), index) != Added::kFull;
    }
    root_ = &t.path;
    Status st{};
    if (!t.has_path || !(offer_.agent ? agent_status(t.path, t.path, &st) : link_status(t.path, &st))) {
        zn_log("fx", "%s", kGone);
        return true;
    }
    const Added r = add(st.folder ? ZN_FX_FOLDER : ZN_FX_FILE, st.size, st.mtime_ms, t.name,
                        t.path, index);
    if (r == Added::kFull) return false;
    return r != Added::kYes || !st.folder || walk(t.path, t.name, index, 1);
}

void write_listing(Offer& offer) {
    listing_begin(offer.listing, static_cast<uint32_t>(offer.items.size()));
    offer.listing_total = 0;
    for (const Item& it : offer.items) {
        listing_append(offer.listing, it.kind, it.size, it.mtime_ms, it.name);
        if (it.kind != ZN_FX_FOLDER) offer.listing_total += it.size;
    }
}

void log_listed(const Offer& offer, const char* suffix) {
    int files = 0;
    int folders = 0;
    uint64_t total = 0;
    for (const Item& it : offer.items) {
        if (it.kind == ZN_FX_FOLDER) {
            ++folders;
        } else {
            ++files;
            total += it.size;
        }
    }
    zn_log("fx", "listed %d files and %d folders, %.1f MB%s", files, folders,
           static_cast<double>(total) / 1048576.0, suffix);
}

}  // namespace

uint64_t listed_mtime_ms(const struct stat& st) {
    // A time before 1970 would wrap around; it travels as "no time".
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

void build_listing(Offer& offer) {
    Walker w(offer);
    bool ok = true;
    try {
        for (uint32_t i = 0; ok && i < offer.things.size(); ++i) ok = w.thing(i);
        if (ok) write_listing(offer);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (w.skipped > 0) {
        zn_log("fx", "left out %zu name(s) the other side could not read", w.skipped);
    }
    if (!ok) {
        log_listed(offer, ": too many, not given");
        offer.items = {};
        offer.listing = {};
        offer.listing_state = kListingFailed;
        return;
    }
    log_listed(offer, "");
    offer.listing_state = kListingBuilt;
}

}  // namespace zn::fx
