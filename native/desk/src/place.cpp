// The file place: copies offered, their session's end, its socket and folders.
#include "desk/place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/user_dirs.h"
#include "desk/place_paths.h"
#include "desk/place_protocol.h"
#include "place_state.h"

namespace desk::place {
namespace {

constexpr uint64_t kPollUs = 200'000;
constexpr uint64_t kShowUs = 5'000'000;

class EnginePuller final : public Puller {
  public:
    int pull(zn_ep* ep, uint32_t offer, uint32_t item, uint64_t start) override {
        return zn_fx_pull(ep, offer, item, start);
    }
    int read(zn_ep* ep, int pull, void* buf, size_t length, int timeout_ms) override {
        return zn_fx_read(ep, pull, buf, length, timeout_ms);
    }
    void close(zn_ep* ep, int pull) override { zn_fx_close(ep, pull); }
};

// A private folder that is really ours: made 0700 when missing, then checked.
bool own_folder(const std::string& path) {
    return base::private_dir(path);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct Waiting {
    uint32_t id = 0;
    std::vector<std::string> paths;
    uint64_t deadline = 0;
    std::function<void(std::vector<std::string>)> done;
};

// Asks, every 200 ms for at most 5 s, until every top item shows in the mount.
void wait_shown(std::shared_ptr<Place::State> s, std::shared_ptr<Waiting> w) {
    // Each poll starts again at the first path and stops at the first one missing. The deadline is
    // looked at only for a missing item, so a late poll that finds everything still succeeds.
    for (size_t i = 0; i < w->paths.size(); ++i) {
        if (exists(w->paths[i])) continue;
        if (s->now_us() >= w->deadline) {
            zn_log("files",
                   "copy %u: its thing %lu did not show up in the file manager's place in time: "
                   "not waited for a minute",
                   w->id, static_cast<unsigned long>(i));
            {
                // The lock covers only the breaker and is let go before done runs, so the callback
                // may take its time or come back into the place.
                std::lock_guard hold(s->mu);
                fpm_tried(s->breaker, false, s->now_us());
            }
            w->done({});
            return;
        }
        // Posting again instead of sleeping leaves the files queue free for other work between two
        // looks. The captured pointers keep the state and the wait alive.
        s->files->post_after(kPollUs, [s, w] { wait_shown(s, w); });
        return;
    }
    zn_log("files", "copy %u: %lu thing(s) ready for the file manager's paste", w->id,
           static_cast<unsigned long>(w->paths.size()));
    {
        std::lock_guard hold(s->mu);
        fpm_tried(s->breaker, true, s->now_us());
    }
    w->done(std::move(w->paths));
}

}  // namespace

void serve_line(Place::State& s, const std::string& line, platform::LineConnection& conn) {
    const auto r = parse_request(line);
    // A line that does not parse gets no answer at all.
    if (!r) return;
    switch (r->op) {
        case Request::Op::state:
            return serve_state(s, conn);
        case Request::Op::list:
            return serve_list(s, r->c, conn);
        case Request::Op::fetch:
            return serve_fetch(s, FetchAsk{r->c, r->to, r->i, r->k}, conn);
    }
}

Puller& engine_puller() {
    static EnginePuller puller;
    return puller;
}

Place::State::~State() {
    // The server goes before the folder descriptor, because the requests it serves open their
    // files through that descriptor.
    server.reset();
    if (fetched_fd >= 0) ::close(fetched_fd);
}

bool Place::State::bring_up() {
    // The work is tried once per State: after a failure is_up stays false, and later calls just
    // return that without another attempt.
    std::call_once(once, [this] {
        zn_random(&run, sizeof run);
        if (!own_folder(config.folder) || !own_folder(config.fetched)) {
            zn_log("files", "no folder of the place %s", config.folder.c_str());
            return;
        }
        // The folder stays open for the State's lifetime and fetches create their files relative
        // to this descriptor, so renaming or replacing the path later does not redirect them.
        // O_NOFOLLOW refuses a symbolic link in the last component.
        fetched_fd =
            ::open(config.fetched.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fetched_fd < 0) return;
        platform::LineServerConfig sc;
        sc.path = config.folder + "/s";
        sc.max_line = kMaxLine;
        sc.admit = config.admit;
        // The State owns the server, which holds this callback; a shared pointer here would be a
        // cycle that keeps both alive for ever. Locking it per request keeps the State alive until
        // that request is served.
        std::weak_ptr<State> weak = weak_from_this();
        sc.serve = [weak](const std::string& line, platform::LineConnection& conn) {
            if (auto self = weak.lock()) serve_line(*self, line, conn);
        };
        std::string error;
        server = platform::LineServer::start(std::move(sc), &error);
        if (!server) {
            zn_log("files", "the place's socket: %s", error.c_str());
            return;
        }
        is_up = true;
        zn_log("files", "the place for the file manager's pastes is up%s",
               config.test_paths.empty() ? "" : " (test)");
        // Comes after the socket is up. A failed start does not change is_up; offer() tries the
        // extension again when a copy needs it.
        if (!config.mount.empty() && !domain_up()) start_extension();
    });
    return is_up;
}

bool Place::State::domain_up() const {
    return config.mounted ? config.mounted() : is_mounted(config.mount);
}

bool Place::State::start_extension() {
    if (!config.start_extension) return false;
    const bool ok = config.start_extension();
    if (!ok) {
        zn_log("files", "the file manager's extension did not mount %s in time: not started again "
               "for a minute", config.mount.c_str());
        // Takes mu itself, so callers must not hold it. The failure goes into the same breaker
        // that offer() asks before it waits for the mount.
        std::lock_guard hold(mu);
        fpm_tried(breaker, false, now_us());
    }
    return ok;
}

void Place::State::unbusy_locked(uint32_t id) {
    // The caller holds mu. The entry may be gone already, but waiters are woken either way,
    // because Place::ended() sleeps until its session has no busy entry left.
    if (Entry* e = fpm_find(model, id)) --e->busy;
    cv.notify_all();
}

bool Place::State::gone_locked(uint32_t id) {
    const Entry* e = fpm_find(model, id);
    // An entry that was dropped counts the same as one whose session ended.
    return e == nullptr || e->ended;
}

Place::Place(PlaceConfig config, platform::Executor& executor, Puller& puller)
    : state_(std::make_shared<State>()) {
    state_->config = std::move(config);
    // Only the addresses are kept, so the executor and the puller must outlive the State, which
    // posted work can hold beyond the Place.
    state_->executor = &executor;
    state_->puller = &puller;
    state_->files = executor.make_queue("app.halvane.desktop.files");
}

Place::~Place() = default;

bool Place::up() {
    return state_->bring_up();
}

void Place::offer(zn_ep* ep, const zn_fx_offer_info& offer, const clip_files_hooks* hooks,
                  std::function<void(std::vector<std::string>)> done) {
    // The posted work holds its own reference, so it can finish after the Place is destroyed.
    auto s = state_;
    uint32_t id;
    std::vector<std::string> names;
    {
        std::lock_guard hold(s->mu);
        id = fpm_add(s->model, ep, offer);
        Entry* e = fpm_find(s->model, id);
        if (e != nullptr && hooks != nullptr && hooks->progress != nullptr) {
            e->progress = std::make_unique<Progress>();
            e->progress->callback = hooks->progress;
            e->progress->user = hooks->progress_user;
            // The total comes from the top items' sizes and is fixed here, before anything is
            // fetched.
            for (const Top& t : e->tops) e->progress->total += t.size;
        }
        if (e != nullptr) {
            for (const Top& t : e->tops) names.push_back(t.name);
            names = shown_names(names);
        }
    }
    // Id 0 stands for a copy that was not taken in. This is the one case where done runs on the
    // caller's thread; the others run it on the files queue.
    if (id == 0) {
        done({});
        return;
    }
    s->files->post([s, id, names = std::move(names), done = std::move(done)]() mutable {
        if (!s->bring_up()) return done({});
        const std::string& base_dir =
            s->config.test_paths.empty() ? s->config.mount : s->config.test_paths;
        auto w = std::make_shared<Waiting>();
        w->id = id;
        // For mount /m, id 7 and name a.txt the path is /m/c7/a.txt.
        for (const auto& n : names)
            w->paths.push_back(base_dir + "/c" + std::to_string(id) + "/" + n);
        w->done = std::move(done);
        // Test paths are handed over at once, with no breaker, mount or wait.
        if (!s->config.test_paths.empty()) return w->done(std::move(w->paths));
        bool allowed;
        {
            std::lock_guard hold(s->mu);
            // While the breaker refuses, the paste gets an empty list at once instead of holding
            // up the queue for another vain start or wait.
            allowed = fpm_try(s->breaker, s->now_us());
        }
        if (!allowed || s->config.mount.empty()) return w->done({});
        // An extension that went (killed, or never started) is started again.
        if (!s->domain_up() && !s->start_extension()) return w->done({});
        // Counted from here, so the time spent starting the extension does not shorten the wait
        // for the items.
        w->deadline = s->now_us() + kShowUs;
        wait_shown(s, w);
    });
}

void Place::ended(zn_ep* ep, bool wait) {
    auto& s = *state_;
    std::unique_lock hold(s.mu);
    const bool any = std::any_of(s.model.entries.begin(), s.model.entries.end(),
                                 [ep](const auto& e) { return e->ep == ep; });
    // Entries are marked ended before the wait, so running fetches notice through gone_locked()
    // and let go of their entries.
    if (any) fpm_end_session(s.model, ep);
    // The wait releases mu while it sleeps, which the fetches need to lower their busy counts.
    // With wait false, busy work may still be running on return.
    if (wait) s.cv.wait(hold, [&] { return !fpm_busy(s.model, ep); });
    fpm_drop_idle(s.model);
}

void Place::serve(const std::string& line, platform::LineConnection& conn) {
    serve_line(*state_, line, conn);
}

void install(std::shared_ptr<Place> place) {
    auto hooks = std::make_shared<ClipPlace>();
    // Both hooks share ownership, so the place lives as long as they do.
    hooks->offer = [place](zn_ep* ep, const zn_fx_offer_info& offer, const clip_files_hooks* h,
                           std::function<void(std::vector<std::string>)> done) {
        place->offer(ep, offer, h, std::move(done));
    };
    hooks->ended = [place](zn_ep* ep, bool wait) { place->ended(ep, wait); };
    clip_set_place(std::move(hooks));
}

}  // namespace desk::place
