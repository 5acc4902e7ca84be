// The extension's tree by path, over the place's answers.
#include "provider.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "fetch.h"

namespace hvf {

// The callback does nothing, so the outcome reaches the caller only through the returned value and
// `reply`.
desk::place::Asked PlaceBridge::ask(const json& request, const desk::place::AskRules& rules,
                                    json* reply) {
    return desk::place::ask_place(socket_, request.dump(), [](const std::string&) {}, rules,
                                  reply);
}

using Listing = std::shared_ptr<const std::vector<HVFItem>>;

// Most calls ask the place for its state, pass it through note(), and resolve the path in that
// same answer. What outlives a call is kept here: the last state's items, the listings, the
// fetches and the open handles.
struct Provider::Shared {
    ProviderConfig config;
    Bridge* bridge = nullptr;

    std::mutex mu;  // guards what follows; never held while the place is asked
    // False until the first state is noted, so the initial run of 0 is not taken for an earlier
    // run.
    bool seen = false;
    uint32_t run = 0;
    std::vector<HVFItem> last;                      // the last state's items
    std::map<uint32_t, Listing> listings;           // of the run, by copy
    // Shared with `handles`: a Fetch dropped from this map lives on while a handle or a running
    // read still holds it.
    std::map<std::string, std::shared_ptr<Fetch>> fetches;  // of the run, by identifier
    std::map<uint64_t, std::shared_ptr<Fetch>> handles;
    // Raised before use, so the first handle is 1.
    uint64_t next_handle = 0;

    void log(const std::string& what, const std::string& text) const {
        if (config.log) config.log(what + ": " + text);
    }
    // Only the deadline differs between requests; the wake interval and the interruption test are
    // the same for all of them.
    desk::place::AskRules rules(int64_t deadline_ms) const {
        desk::place::AskRules r;
        r.deadline_ms = deadline_ms;
        r.wake_ms = config.wake_ms;
        r.cancelled = config.interrupted;
        return r;
    }

    // The place's state, or nothing with *error (0 when it answered without copies). *new_run
    // tells whether it is of another run than the last one seen.
    std::optional<json> state(const std::string& why, int* error, bool* new_run = nullptr);
    // What a state answer changes: a new run drops everything, a copy that went drops its
    // listing and fetches. The paths shown before that changed are invalidated.
    bool note(const json& state, const std::vector<HVFItem>& items);
    // The copy's listing items (fetched once per run and copy), or nothing with *error.
    Listing listing_of(uint32_t c, const json& state, int* error);
    // The item at `path`, or nothing with *error.
    std::optional<HVFItem> resolve(const std::string& path, const json& state, int* error);
    // The items below a folder item.
    std::optional<std::vector<HVFItem>> children_of(const HVFItem& folder, const json& state,
                                                    int* error);
    Attr attr_of(const HVFItem& item);
};

namespace {

// The root is in no answer, so lookups start from this item. It is its own parent, and paths_of
// stops before reaching it.
const HVFItem kRootItem{kRoot, kRoot, "Halvane", true, 0, 0, ""};

std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    // Starts after the leading slash and skips empty parts: "/c7/a" gives "c7" and "a", while "/"
    // gives nothing and so resolves to the root.
    size_t at = 1;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The paths of items, their parents found among them.
std::vector<std::string> paths_of(const std::vector<const std::vector<HVFItem>*>& lists) {
    // Holds pointers into the lists, which must stay alive until the paths are built. emplace
    // keeps the first item of an identifier, so a top found in both the state and a listing gives
    // one path.
    std::unordered_map<std::string, const HVFItem*> by_ident;
    for (const auto* list : lists) {
        for (const auto& item : *list) by_ident.emplace(item._ident, &item);
    }
    std::vector<std::string> paths;
    for (const auto& [ident, item] : by_ident) {
        std::string path;
        const HVFItem* at = item;
        // Climbs from the item to its copy folder, putting each shown name in front: "/a", then
        // "/c7/a". The depth limit ends the walk even if parents form a loop, and an item whose
        // parent is in none of the lists gets no path.
        for (int depth = 0; at != nullptr && depth < 4096; ++depth) {
            path = "/" + at->shown + path;
            if (at->_parent == kRoot) break;
            const auto up = by_ident.find(at->_parent);
            at = up == by_ident.end() ? nullptr : up->second;
        }
        if (at != nullptr) paths.push_back(path);
    }
    return paths;
}

// The pointer leads into `state` and is valid only as long as that is. Indexing a const json needs
// the key to exist, which state() has checked before handing the answer out.
const json* copy_in(const json& state, uint32_t c) {
    const json* found = nullptr;
    for (const json& copy : state["copies"]) {
        if (copy.is_object() && number_of(copy, "c") == c) found = &copy;
    }
    return found;
}

}  // namespace

std::optional<json> Provider::Shared::state(const std::string& why, int* error, bool* new_run) {
    json reply;
    const auto how = bridge->ask(json{{"op", "state"}}, rules(config.state_ms), &reply);
    if (how != desk::place::Asked::answered) {
        *error = errno_of(how);
        // A cancelled request was given up on this side, so it is not logged as trouble with the
        // place.
        if (how != desk::place::Asked::cancelled) log(why, desk::place::asked_text(how));
        return std::nullopt;
    }
    // An error of 0 marks an answer without copies; callers turn it into ENOENT, or into an empty
    // root when listing "/".
    if (!reply.is_object() || !reply.contains("copies") || !reply["copies"].is_array()) {
        *error = 0;
        return std::nullopt;
    }
    // Must run with mu free, since note() takes it. Noting the state before it is used drops what
    // it made outdated.
    const bool changed = note(reply, hvf_state_items(reply));
    if (new_run != nullptr) *new_run = changed;
    return reply;
}

bool Provider::Shared::note(const json& state, const std::vector<HVFItem>& items) {
    const auto now_run = static_cast<uint32_t>(number_of(state, "run"));
    std::vector<std::shared_ptr<Fetch>> dropped;  // deleted outside the lock
    // Keeps removed listings alive, because `shown` holds plain pointers to their items until
    // paths_of has run.
    std::vector<Listing> old_listings;
    std::vector<std::string> paths;
    bool new_run = false;
    {
        std::lock_guard hold(mu);
        // Identifiers count within one run only, so nothing cached under "c7" may carry over to
        // the next.
        if (seen && now_run != run) {
            new_run = true;
            std::vector<const std::vector<HVFItem>*> shown{&last};
            for (auto& [c, l] : listings) shown.push_back(l.get());
            paths = paths_of(shown);
            for (auto& [c, l] : listings) old_listings.push_back(std::move(l));
            listings.clear();
            for (auto& [ident, f] : fetches) dropped.push_back(std::move(f));
            fetches.clear();
        } else if (seen) {
            std::vector<const std::vector<HVFItem>*> shown{&last};
            std::vector<std::string> went;
            for (const auto& ident : hvf_gone(last, items)) {
                const auto p = hvf_parse(ident);
                // Only copy folders matter here. When copy 7 goes, hvf_gone names "c7" and its
                // tops, and "c7" alone takes the listing and all fetches of that copy along.
                if (!p || p->kind != 0) continue;
                went.push_back(ident);
                if (auto l = listings.find(p->copy); l != listings.end()) {
                    shown.push_back(l->second.get());
                    old_listings.push_back(std::move(l->second));
                    listings.erase(l);
                }
                for (auto f = fetches.begin(); f != fetches.end();) {
                    // The identifier is parsed rather than compared by prefix, since "c7" is also
                    // the start of "c70.e1".
                    const auto q = hvf_parse(f->first);
                    if (q && q->copy == p->copy) {
                        dropped.push_back(std::move(f->second));
                        f = fetches.erase(f);
                    } else {
                        ++f;
                    }
                }
            }
            // `shown` begins with the whole last state, so the paths of copies that stay are
            // invalidated too.
            if (!went.empty()) paths = paths_of(shown);
        }
        seen = true;
        run = now_run;
        // Comes after the paths are built, as those are read from the old items.
        last = items;
    }
    // Deleting a Fetch waits for its thread; under the lock that would hold up every other call. A
    // fetch that still has open handles survives this.
    dropped.clear();
    if (!paths.empty() && config.invalidate) config.invalidate(std::move(paths));
    return new_run;
}

Listing Provider::Shared::listing_of(uint32_t c, const json& state, int* error) {
    const json* copy = copy_in(state, c);
    if (copy == nullptr) {
        *error = ENOENT;
        return nullptr;
    }
    const auto state_run = static_cast<uint32_t>(number_of(state, "run"));
    {
        std::lock_guard hold(mu);
        // Another thread may have noted a newer run since the caller got its state, so the cached
        // listing counts only if both runs agree.
        if (const auto it = listings.find(c); it != listings.end() && run == state_run) {
            return it->second;
        }
    }
    // The lock is free while the place is asked, so two threads may fetch the same listing; the
    // later one then replaces the earlier in the cache, and holders of the earlier keep theirs.
    json reply;
    const auto how =
        bridge->ask(json{{"op", "list"}, {"c", c}}, rules(config.list_ms), &reply);
    if (how != desk::place::Asked::answered) {
        *error = errno_of(how);
        if (how != desk::place::Asked::cancelled) {
            log("c" + std::to_string(c), desk::place::asked_text(how));
        }
        return nullptr;
    }
    const auto entries = reply.find("entries");
    if (entries == reply.end() || !entries->is_array()) {
        *error = ENOENT;
        return nullptr;
    }
    auto items = std::make_shared<const std::vector<HVFItem>>(hvf_listing_items(c, *copy, *entries));
    std::lock_guard hold(mu);
    // Kept only while the copy is in the last state of the same run: the state bounds the cache.
    const bool live = run == state_run && std::any_of(last.begin(), last.end(), [&](const auto& i) {
                          return i._ident == "c" + std::to_string(c);
                      });
    if (live) listings[c] = items;
    // Returned even when it was not cached: it still fits the state this call works on.
    return items;
}

std::optional<std::vector<HVFItem>> Provider::Shared::children_of(const HVFItem& folder,
                                                                  const json& state,
                                                                  int* error) {
    std::vector<HVFItem> out;
    const auto p = hvf_parse(folder._ident);
    // The root and the copy folders are answered from the state alone; a listing is asked for only
    // below a top item.
    if (folder._ident == kRoot || (p && p->kind == 0)) {
        for (auto& item : hvf_state_items(state)) {
            if (item._parent == folder._ident) out.push_back(std::move(item));
        }
        return out;
    }
    if (!p) return out;
    const auto listing = listing_of(p->copy, state, error);
    if (!listing) return std::nullopt;
    // Listing items use the same ".t" identifiers as the state for tops, so a top found in the
    // state matches the parent of its entries here.
    for (const auto& item : *listing) {
        if (item._parent == folder._ident) out.push_back(item);
    }
    return out;
}

std::optional<HVFItem> Provider::Shared::resolve(const std::string& path, const json& state,
                                                 int* error) {
    HVFItem at = kRootItem;
    for (const auto& part : parts_of(path)) {
        // Checked before going down a level, so a file may be the last part of a path but not an
        // earlier one.
        if (!at._folder) {
            *error = ENOTDIR;
            return std::nullopt;
        }
        const auto children = children_of(at, state, error);
        if (!children) return std::nullopt;
        const auto it = std::find_if(children->begin(), children->end(),
                                     [&](const HVFItem& i) { return i.shown == part; });
        if (it == children->end()) {
            *error = ENOENT;
            return std::nullopt;
        }
        // Copied, because `children` ends with this round of the loop.
        at = *it;
    }
    return at;
}

// Takes mu, so it must not be called with the lock held.
Attr Provider::Shared::attr_of(const HVFItem& item) {
    Attr a{item._folder, item._folder ? 0 : item._size, item._mtime};
    const auto p = hvf_parse(item._ident);
    if (p && p->kind == 't' && a.mtime_ms == 0) {
        // A top item's time is its listing's, once that is here; the state has none.
        std::lock_guard hold(mu);
        // Looks only in the cache and never asks the place: a top item's time stays 0 until
        // something has needed its copy's listing.
        if (const auto l = listings.find(p->copy); l != listings.end()) {
            for (const auto& i : *l->second) {
                if (i._ident == item._ident) a.mtime_ms = i._mtime;
            }
        }
    }
    return a;
}

// The bridge is kept by pointer and also used by the fetches, so it must outlive the provider.
Provider::Provider(ProviderConfig config, Bridge& bridge) : s_(std::make_shared<Shared>()) {
    s_->config = std::move(config);
    s_->bridge = &bridge;
}

Provider::~Provider() {
    std::map<std::string, std::shared_ptr<Fetch>> fetches;
    std::map<uint64_t, std::shared_ptr<Fetch>> handles;
    {
        // The maps are emptied under the lock but the fetches are deleted after it, as each waits
        // for its thread. Both maps are cleared before the folder, so that the threads held by
        // them have ended by then.
        std::lock_guard hold(s_->mu);
        fetches.swap(s_->fetches);
        handles.swap(s_->handles);
    }
    fetches.clear();
    handles.clear();
    if (!s_->config.fetched.empty()) clear_fetched(s_->config.fetched);
}

int Provider::stat(const std::string& path, Attr* out) {
    // Answered without the place, so the mount point itself works while the application is away.
    if (path == "/") {
        *out = Attr{};
        return 0;
    }
    int error = ENOENT;
    const auto state = s_->state(path, &error);
    // An error of 0 becomes ENOENT, since returning 0 would mean success with `out` unfilled.
    if (!state) return -(error != 0 ? error : ENOENT);
    const auto item = s_->resolve(path, *state, &error);
    if (!item) return -error;
    *out = s_->attr_of(*item);
    return 0;
}

int Provider::list(const std::string& path, std::vector<std::pair<std::string, Attr>>* out) {
    int error = 0;
    const auto state = s_->state(path, &error);
    // Without the application the root is empty; below it nothing can be found.
    if (!state) return path == "/" ? 0 : -(error != 0 ? error : ENOENT);
    const auto folder = s_->resolve(path, *state, &error);
    if (!folder) return -error;
    if (!folder->_folder) return -ENOTDIR;
    // Uses the same state answer as the lookup, so the folder and its items belong together.
    const auto children = s_->children_of(*folder, *state, &error);
    if (!children) return -error;
    for (const auto& item : *children) out->emplace_back(item.shown, s_->attr_of(item));
    return 0;
}

int Provider::open(const std::string& path, uint64_t* handle, bool* whole) {
    int error = ENOENT;
    bool new_run = false;
    // new_run is true only for the call that noticed the change; the comparison under the lock
    // below catches a run noted by another thread in between.
    const auto state = s_->state(path, &error, &new_run);
    if (!state) return -(error != 0 ? error : ENOENT);
    // The kernel may still hold what the path meant in the last run: it looks it up again.
    if (new_run) return -ESTALE;
    const auto item = s_->resolve(path, *state, &error);
    if (!item) return -error;
    if (item->_folder) return -EISDIR;
    const auto p = hvf_parse(item->_ident);
    if (!p || p->kind == 0) return -ENOENT;
    const auto state_run = static_cast<uint32_t>(number_of(*state, "run"));

    std::shared_ptr<Fetch> fetch;
    {
        std::lock_guard hold(s_->mu);
        if (s_->run != state_run) return -ESTALE;
        // One fetch serves all opens of an item, so a second reader shares the bytes already
        // there. A failed one is replaced for new opens, while its old handles keep it.
        auto& slot = s_->fetches[item->_ident];
        if (slot && slot->stage() == Fetch::Stage::failed) slot.reset();
        if (!slot) {
            json request{{"op", "fetch"}, {"c", p->copy}};
            // "c7.t0" is requested with "c" 7 and "k" 0, "c7.e12" with "c" 7 and "i" 12.
            request[p->kind == 't' ? "k" : "i"] = p->index;
            // A copy, because it is moved into the Fetch and the configured function is needed
            // again.
            auto log = s_->config.log;
            slot = std::make_shared<Fetch>(*s_->bridge, std::move(request),
                                           s_->config.fetched + "/" + fresh_name(), item->_size,
                                           s_->config.wake_ms, std::move(log));
        }
        fetch = slot;
        // Counts the handles on this fetch, so that release() can tell the last one.
        ++fetch->opens;
        *handle = ++s_->next_handle;
        s_->handles[*handle] = fetch;
    }
    *whole = fetch->stage() == Fetch::Stage::done;
    return 0;
}

ssize_t Provider::read(uint64_t handle, char* buf, size_t size, off_t offset) {
    // This reference keeps the fetch alive if the handle is released or its copy goes during the
    // read. The lock is let go first because the read may wait for bytes to arrive.
    std::shared_ptr<Fetch> fetch;
    {
        std::lock_guard hold(s_->mu);
        const auto it = s_->handles.find(handle);
        if (it == s_->handles.end()) return -EBADF;
        fetch = it->second;
    }
    return fetch->read(buf, size, offset, s_->config.interrupted);
}

void Provider::release(uint64_t handle) {
    // Declared outside the locked block so that the last reference, and with it the wait for the
    // fetch's thread, ends after mu is free.
    std::shared_ptr<Fetch> fetch, stopped;
    {
        std::lock_guard hold(s_->mu);
        const auto it = s_->handles.find(handle);
        if (it == s_->handles.end()) return;
        fetch = std::move(it->second);
        s_->handles.erase(it);
        // The last reader of an unfinished fetch takes it along: the place stops and deletes
        // the part.
        // (A reader may have taken every byte before the final line came: that fetch stays.)
        if (--fetch->opens == 0 && fetch->stage() != Fetch::Stage::done && !fetch->all_there()) {
            // Searched by the fetch itself, not its identifier: the slot may be gone or hold a
            // newer fetch of the same item, which must stay.
            for (auto f = s_->fetches.begin(); f != s_->fetches.end(); ++f) {
                if (f->second == fetch) {
                    stopped = std::move(f->second);
                    s_->fetches.erase(f);
                    break;
                }
            }
        }
    }
}

void Provider::clear_fetched(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened simply leaves nothing to clear.
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        // Only names of the form fresh_name makes are removed, so other files in the folder stay.
        // With flags of 0, unlinkat does not remove directories.
        if (fetched_name(e->d_name)) ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace hvf
