// A save's thread: the listing, then every thing it takes, then one final report.
#include "fx_save_run.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "fx_names.h"

namespace zn::fx {
namespace {

bool top_level(const zn_fx_entry& e) { return std::strchr(e.name, '/') == nullptr; }

// The first pass: the bytes the save will take. 0, -22 (malformed) or -2 (named thing absent).
int measure(SaveRun& r) {
    uint64_t pos = 0;
    zn_fx_entry e;
    bool taken = false;
    bool found = false;
    int k;
    while ((k = zn_fx_listing_next(r.listing.data(), r.listing.size(), &pos, &e)) == 1) {
        if (top_level(e)) {
            taken = !r.s.named || (!found && r.s.name == e.name);
            found = found || taken;
        }
        if (taken && e.kind != ZN_FX_FOLDER) r.total += e.size;
    }
    if (k < 0) return -22;
    return r.s.named && !found ? -2 : 0;
}

// Pulls file entry e into the open ".part" of path and moves it into place (*placed: where it
// went). 0 or the save's end; on failure the ".part" is removed, except when only the final move
// failed.
int save_file(SaveRun& r, const zn_fx_entry& e, uint32_t item, uint64_t pos, const std::string& path,
              int fd, std::string* placed) {
    const int given = ahead_pull(r, e, item, pos);
    Sink sink;
    sink.fd = fd;
    int rc = save_pull(r, item, given, e.size <= kSmallFile ? e.size : 0, sink);
    if (rc == 0 && e.mtime_ms != 0) set_mtime(fd, e.mtime_ms);
    if (::close(fd) != 0 && rc == 0) rc = -23;  // a late write error: the bytes are not all there
    if (rc == 0) rc = r.state();
    const std::string part = part_path(path);
    if (rc != 0) {
        ::unlink(part.c_str());
        return rc;
    }
    if (place_file(r.s.env.rename, part, path, placed) != 0) return -23;
    ++r.files;
    return 0;
}

// A thing the save takes: its name in the destination folder, then its own bytes. *base gets the
// path the entries under it join to.
int begin_thing(SaveRun& r, const zn_fx_entry& e, uint32_t item, uint64_t pos, std::string* base) {
    const std::string_view name = r.s.named ? std::string_view(r.s.file_name) : std::string_view(e.name);
    if (e.kind == ZN_FX_FOLDER) {
        if (claim_folder(r.s.folder, name, base) != 0) return -23;
        if (r.first_path.empty()) r.first_path = *base;
        ++r.folders;
        return 0;
    }
    int fd = -1;
    if (claim_file(r.s.folder, name, base, &fd) != 0) return -23;
    // Reported where it really went: a name taken meanwhile moves it to a variant.
    std::string placed;
    const int rc = save_file(r, e, item, pos, *base, fd, &placed);
    if (rc == 0 && r.first_path.empty()) r.first_path = std::move(placed);
    return rc;
}

// An entry below the current thing (listed as `listed`, saved at base).
int save_below(SaveRun& r, const zn_fx_entry& e, uint32_t item, uint64_t pos, const std::string& listed,
               const std::string& base) {
    const size_t n = listed.size();
    if (std::strncmp(e.name, listed.c_str(), n) != 0 || e.name[n] != '/') return -22;
    const std::string path = join(base, e.name + n + 1);
    if (e.kind == ZN_FX_FOLDER) {
        if (make_folder(path) != 0) return -23;
        ++r.folders;
        return 0;
    }
    const int fd = create_part(path);
    if (fd < 0) return -23;
    std::string placed;
    return save_file(r, e, item, pos, path, fd, &placed);
}

// The second pass: every thing the save takes, in listing order, up to the first failure.
int write_things(SaveRun& r) {
    enum { kNone, kSkip, kWrite } current = kNone;
    std::string listed, base;
    bool named_done = false;
    uint64_t pos = 0;
    uint32_t item = 0;
    zn_fx_entry e;
    int k;
    while ((k = zn_fx_listing_next(r.listing.data(), r.listing.size(), &pos, &e)) == 1) {
        ++item;
        close_ahead(r, item);
        int rc;
        if (top_level(e)) {
            if (r.s.named && (named_done || r.s.name != e.name)) {
                current = kSkip;
                continue;
            }
            named_done = true;
            current = kWrite;
            listed = e.name;
            rc = begin_thing(r, e, item, pos, &base);
        } else if (current == kSkip) {
            continue;
        } else {
            rc = current == kNone ? -22 : save_below(r, e, item, pos, listed, base);
        }
        if (rc != 0) return rc;
    }
    return k < 0 ? -22 : 0;
}

int run(SaveRun& r) {
    Sink sink;
    sink.mem = &r.listing;
    sink.cap = kListingCap;
    if (const int rc = save_pull(r, 0, 0, 0, sink); rc != 0) return rc;
    if (const int rc = measure(r); rc != 0) return rc;
    return write_things(r);
}

const char* suffix(int rc) {
    if (rc == 0) return "";
    if (rc == -6) return ": cancelled";
    return rc == -23 ? ": could not write" : ": failed";
}

void report(SaveRun& r, int rc) {
    zn_log("fx", "saved %d files and %d folders here, %.1f MB of %.1f%s", r.files, r.folders,
           static_cast<double>(r.done) / 1048576.0, static_cast<double>(r.total) / 1048576.0, suffix(rc));
    if (r.s.cb == nullptr) return;
    if (rc == 0) {
        r.s.cb(r.s.user, r.s.id, r.done, r.total, 1, r.first_path.c_str());
    } else {
        r.s.cb(r.s.user, r.s.id, r.done, r.total, rc, nullptr);
    }
}

}  // namespace

void save_main(Save* s) {
    std::unique_ptr<SaveRun> r;
    try {
        r = std::make_unique<SaveRun>(*s);
        r->ahead.reserve(4);
    } catch (const std::bad_alloc&) {
        r.reset();
    }
    if (r) {
        int rc;
        try {
            rc = run(*r);
        } catch (const std::bad_alloc&) {
            rc = -22;
        }
        close_ahead(*r, 0);
        if (rc == 0) rc = r->state();
        report(*r, rc);
    } else if (s->cb != nullptr) {
        s->cb(s->user, s->id, 0, 0, -22, nullptr);
    }
    std::lock_guard<std::mutex> hold(s->fx->lock);
    s->finished = true;
}

}  // namespace zn::fx
