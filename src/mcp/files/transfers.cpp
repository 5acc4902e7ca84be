// The transfer table: records, the viewer's events applied to them, early events of downloads
// whose save number is not known yet, and waiting for an end.
#include "mcp/files/transfers.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/native/log.h"
#include "mcp/files/ops.h"

namespace mcp::files {
namespace {

// Keeps a record for each file transfer and moves it through its states as the viewer's events
// arrive. event() finds the record by save or offer number, and wait() sleeps until a change is
// raised. A download may get events before its save number is known; these are parked, and
// bind_save() replays them. A download reported as done passes through finish_marking() before it
// counts as Done. One lock guards the records and another the parked events; where both are held,
// the list lock is taken first.
bool ends(TState s) {
    return s == TState::Done || s == TState::Failed || s == TState::Cancelled;
}

// ReadyToPaste counts too, so an upload still waiting to be pasted is listed by summary() and
// cancelled with its view.
bool unfinished(TState s) {
    return s == TState::ReadyToPaste || s == TState::InProgress;
}

// The JSON library holds parsed positive integers as unsigned but those built from a signed C++
// value as signed, so both kinds are read. Negative numbers and fractions give none.
std::optional<uint64_t> non_negative(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

// The pointer leads into v, so it may be used only while v lives and is unchanged.
const nlohmann::json* member(const nlohmann::json& v, const char* name) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
}

// The save number's 32 bits, when "save" is an integer at all.
std::optional<uint32_t> save_bits(const nlohmann::json& v, bool* fits_i32) {
    const auto* s = member(v, "save");
    if (!s || !s->is_number_integer()) return std::nullopt;
    if (s->is_number_unsigned()) {
        const uint64_t u = s->get<uint64_t>();
        *fits_i32 = u <= uint64_t(std::numeric_limits<int32_t>::max());
        return static_cast<uint32_t>(u);
    }
    const int64_t i = s->get<int64_t>();
    *fits_i32 = i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
    // -1 becomes 4294967295, the same bits as an unsigned 4294967295, so both forms match one
    // record. fits_i32 is true for the first and false for the second, and matters only when
    // event() decides whether to park.
    return static_cast<uint32_t>(static_cast<uint64_t>(i));
}

double megabytes(uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

}  // namespace

// Indexed by the enum's value, so the names must stay in the order in which TState declares its
// states; the same holds for display().
std::string_view serialized(TState s) {
    static constexpr std::string_view kNames[] = {"ready_to_paste", "in_progress", "done", "failed",
                                                  "cancelled"};
    return kNames[static_cast<size_t>(s)];
}

std::string_view display(TState s) {
    static constexpr std::string_view kNames[] = {"ReadyToPaste", "InProgress", "Done", "Failed",
                                                  "Cancelled"};
    return kNames[static_cast<size_t>(s)];
}

nlohmann::json status(const Transfer& t) {
    // Halves away from zero; a floating-point number in the JSON.
    const double rate = std::round(t.rate);
    return nlohmann::json{{"bytes_per_second", rate},
                          {"got", t.got},
                          {"state", serialized(t.state)},
                          {"total", t.total},
                          {"transfer", t.id}};
}

// An empty clock or mark is replaced here, so later code uses both without a test. blocking may
// stay empty, and marking then runs on the thread that calls event().
Transfers::Transfers(Seams seams) : seams_(std::move(seams)) {
    if (!seams_.clock) seams_.clock = sessions::system_clock();
    if (!seams_.mark) seams_.mark = quarantine;
}

std::string Transfers::add(const std::string& view, bool upload, uint32_t offer,
                           std::optional<uint32_t> save, TState state,
                           std::optional<fs::path> folder, uint64_t items) {
    Transfer t;
    // The number is taken before the list lock; fetch_add gives concurrent callers different ones.
    t.id = fmt::format("t{}", next_number_.fetch_add(1) + 1);
    t.view = view;
    t.upload = upload;
    t.offer = offer;
    t.save = save;
    t.state = state;
    t.folder = std::move(folder);
    t.items = items;
    // While a view has an unbound download, event() parks save events that match no record.
    t.unbound = !upload && !save;
    std::lock_guard hold(list_lock_);
    // Copied, not moved, because t.id is still returned below.
    list_.push_back(t);
    return t.id;
}

// The caller must hold list_lock_ and drop the pointer before letting go, since add() may move the
// records in memory.
Transfer* Transfers::find(std::string_view id) {
    for (auto& t : list_) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

// Returns a copy that can be read without the lock but does not follow later changes.
std::optional<Transfer> Transfers::get(std::string_view id) const {
    std::lock_guard hold(list_lock_);
    for (const auto& t : list_) {
        if (t.id == id) return t;
    }
    return std::nullopt;
}

// With the list lock held: the early events of a view go once none of its downloads is unbound.
void Transfers::drop_pending_unless_unbound(const std::string& view) {
    for (const auto& t : list_) {
        if (t.view == view && t.unbound) return;
    }
    std::lock_guard hold(pending_lock_);
    std::erase_if(pending_, [&](const auto& kv) { return kv.first.first == view; });
}

void Transfers::set(std::string_view id, TState state) {
    {
        std::lock_guard hold(list_lock_);
        if (Transfer* t = find(id)) {
            t->state = state;
            // A download whose save could not start will get no number to bind. A cancelled one
            // stays unbound, as its bind_save() may still be on the way.
            if (state == TState::Failed) t->unbound = false;
            drop_pending_unless_unbound(t->view);
        }
    }
    // Raised after the lock is released, so that a woken waiter can read the record at once.
    raise();
}

// event() prunes the folder of a badly ended save only if a root was stored here.
void Transfers::prune_at_end(std::string_view id, fs::path root, bool root_too) {
    std::lock_guard hold(list_lock_);
    if (Transfer* t = find(id)) {
        t->prune_root = std::move(root);
        t->prune_root_too = root_too;
    }
}

namespace {

// The emptied folders of a save that ended badly, removed once the table's lock is let go.
struct PruneAfter {
    std::optional<fs::path> folder;
    fs::path root;
    bool root_too = false;
    PruneAfter() = default;
    // A copy would prune the same folders a second time.
    PruneAfter(const PruneAfter&) = delete;
    PruneAfter& operator=(const PruneAfter&) = delete;
    ~PruneAfter() {
        if (folder) prune(*folder, root, root_too);
    }
};

bool ends_badly(const nlohmann::json* state) {
    return state && state->is_string() &&
           (state->get_ref<const std::string&>() == "failed" ||
            state->get_ref<const std::string&>() == "cancelled");
}

}  // namespace

void Transfers::event(const std::string& view, const nlohmann::json& value) {
    PruneAfter leftover;  // declared first: it runs after the lock below is released
    std::unique_lock hold(list_lock_);
    Transfer* target = nullptr;
    bool fits_i32 = false;
    const auto save = save_bits(value, &fits_i32);
    if (save) {
        for (auto& t : list_) {
            if (t.view == view && !t.upload && t.save == *save) {
                target = &t;
                break;
            }
        }
        // The engine has let go of the folder: its partial file is gone now.
        if (target && target->folder && target->prune_root && !target->marked &&
            !target->marking && target->state != TState::Done && ends_badly(member(value, "state"))) {
            // This also serves a record that set() has already cancelled: the prune made then
            // stops if the partial file is still in the folder.
            leftover.folder = target->folder;
            leftover.root = *target->prune_root;
            leftover.root_too = target->prune_root_too;
        }
        // Later events of such a save change nothing. Cancelled is not in the list, because a late
        // "done" is still handled below.
        if (target && (target->marked || target->marking || target->state == TState::Done ||
                       target->state == TState::Failed))
            return;
    } else if (const auto* send = member(value, "send")) {
        if (const auto offer = non_negative(*send)) {
            for (auto& t : list_) {
                // The offer is widened for the comparison, so a number beyond 32 bits matches
                // nothing, whereas a save number is cut to 32 bits.
                if (t.view == view && t.upload && uint64_t{t.offer} == *offer) {
                    target = &t;
                    break;
                }
            }
        }
    }
    if (!target) {
        // An early event of a download whose save number is not bound yet.
        if (!save || !fits_i32) return;
        bool any_unbound = false;
        for (const auto& t : list_) any_unbound = any_unbound || (t.view == view && t.unbound);
        // Without an unbound download in the view, no bind_save() is expected to claim the event.
        if (!any_unbound) return;
        std::lock_guard pending(pending_lock_);
        const auto key = std::pair{view, *save};
        // The limit covers the keys of all views together. A key already parked may still be
        // overwritten, so the latest event is the one replayed. When a new key finds no room, the
        // view's unbound downloads fail, since the lost event could be the one that ends them.
        if (pending_.size() >= kPendingKeys && !pending_.contains(key)) {
            for (auto& t : list_) {
                if (t.view == view && t.unbound) {
                    t.state = TState::Failed;
                    t.error = "download completion queue exceeded";
                }
            }
            return;
        }
        pending_[key] = value;
        return;
    }

    const auto* state = member(value, "state");
    const bool done = state && state->is_string() && state->get<std::string>() == "done";
    // After a cancel only "done" gets through: an upload then becomes Done, while a download has
    // its folder marked and stays Cancelled unless the marking fails.
    if (target->state == TState::Cancelled && !done) return;

    const auto* got_member = member(value, "got");
    // A missing or malformed count keeps the previous one.
    const uint64_t got = got_member ? non_negative(*got_member).value_or(target->got) : target->got;
    const sessions::Instant now = seams_.clock->now();
    // The first event only sets the starting point, as a rate needs two samples.
    if (!target->sampled_at) {
        target->sampled_at = now;
        target->sampled_got = got;
    } else {
        const double dt = std::chrono::duration<double>(now - *target->sampled_at).count();
        // Within 50 ms the old sample stays, so bytes gather until the gap is long enough for a
        // steady rate.
        if (dt > 0.05) {
            const double r =
                static_cast<double>(got >= target->sampled_got ? got - target->sampled_got : 0) / dt;
            // Going from 1000000 to 3000000 bytes in 0.5 s gives r = 4000000; with an old rate of
            // 2000000 the new one is 1400000 + 1200000 = 2600000. A count that went backwards
            // gives r = 0.
            target->rate = target->rate > 0 ? 0.7 * target->rate + 0.3 * r : r;
            target->sampled_at = now;
            target->sampled_got = got;
        }
    }
    target->got = got;
    if (const auto* total = member(value, "total")) {
        if (const auto t = non_negative(*total)) target->total = *t;
    }
    if (const auto* path = member(value, "path"); path && path->is_string())
        target->path = path->get<std::string>();

    // A download's "done" is left out on purpose, since finish_marking() sets that state. An
    // unknown word leaves the state as it is.
    if (state && state->is_string()) {
        const std::string& s = state->get_ref<const std::string&>();
        if (s == "run") target->state = TState::InProgress;
        else if (s == "done" && target->upload) target->state = TState::Done;
        else if (s == "failed") target->state = TState::Failed;
        else if (s == "cancelled") target->state = TState::Cancelled;
    }
    if (target->state == TState::Failed) {
        const auto* error = member(value, "error");
        // dump() writes JSON, so an error sent as a string keeps its quotes.
        target->error = error ? std::optional<std::string>(error->dump()) : std::nullopt;
    }

    if (target->upload || !done) {
        hold.unlock();
        raise();
        return;
    }
    // A finished download: its folder is marked off the caller's thread; `marking` keeps the
    // save's later events out meanwhile.
    target->marking = true;
    // Copied while the lock is held, because target must not be used after the unlock.
    const std::string id = target->id;
    const std::optional<fs::path> folder = target->folder;
    hold.unlock();
    // The lambda holds this, so the table must outlive the work given to the pool.
    if (seams_.blocking)
        seams_.blocking([this, id, folder] { finish_marking(id, folder); });
    else
        finish_marking(id, folder);
}

// The list lock is free during the marking, which may walk a large tree, so the record is looked
// up again by id afterwards.
void Transfers::finish_marking(const std::string& id, const std::optional<fs::path>& folder) {
    std::optional<MarkError> failure;
    if (!folder)
        failure = MarkError{{}, "download folder missing"};
    else
        failure = seams_.mark(*folder);
    // Linux enforces nothing with the mark: a file system without extended attributes keeps the
    // download, unmarked.
    const bool unsupported = failure && (failure->code == std::errc::not_supported ||
                                         failure->code == std::errc::operation_not_supported);
    if (unsupported)
        ::engine::log_as("web", fmt::format("mcp: cannot mark the download folder: {}",
                                            failure->text));
    {
        std::lock_guard hold(list_lock_);
        if (Transfer* t = find(id)) {
            t->marking = false;
            // Stays false on a file system without the attribute, even though the download becomes
            // Done.
            t->marked = !failure;
            if (!failure || unsupported) {
                // A cancel that came in during the marking is kept.
                if (t->state != TState::Cancelled) t->state = TState::Done;
            } else {
                t->state = TState::Failed;
                t->error = fmt::format("download-origin marking failed: {}", failure->text);
            }
        }
    }
    raise();
}

// Returns whether the save should go on: false for a missing, cancelled or failed record, upon
// which download() cancels the save.
bool Transfers::bind_save(std::string_view id, uint32_t save) {
    std::optional<nlohmann::json> early;
    std::string view;
    {
        std::lock_guard hold(list_lock_);
        Transfer* t = find(id);
        if (!t) return false;
        // The number is set and the parked event taken under one hold of the list lock, so an
        // event arriving meanwhile is either parked before this or finds the record by its number.
        t->save = save;
        t->unbound = false;
        view = t->view;
        {
            std::lock_guard pending(pending_lock_);
            const auto it = pending_.find(std::pair{view, save});
            if (it != pending_.end()) {
                early = std::move(it->second);
                pending_.erase(it);
            }
        }
        drop_pending_unless_unbound(view);
    }
    // event() takes the list lock itself, so the replay must wait until the block above has
    // released it.
    if (early) event(view, *early);
    const auto now = get(id);
    // Done counts as well, because the replayed event may already have finished the download.
    return now && (unfinished(now->state) || now->state == TState::Done);
}

std::optional<Transfer> Transfers::active(std::string_view view) const {
    std::lock_guard hold(list_lock_);
    // Searched from the back, so the view's most recently added running transfer is found first.
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
        if (it->view == view && it->state == TState::InProgress) return *it;
    }
    return std::nullopt;
}

bool Transfers::running(std::string_view view) const {
    return active(view).has_value();
}

std::vector<std::string> Transfers::summary(std::string_view view) const {
    std::vector<std::string> lines;
    std::lock_guard hold(list_lock_);
    for (const auto& t : list_) {
        if (t.view != view || !unfinished(t.state)) continue;
        // The product is made in 128 bits so that got * 100 cannot overflow. 52428800 of 209715200
        // bytes gives 25% and "50 of 200 MB"; a total of 0 shows 0%.
        const uint64_t percent = t.total == 0 ? 0 : static_cast<uint64_t>(
                                                        (static_cast<unsigned __int128>(t.got) * 100) / t.total);
        lines.push_back(fmt::format("{} {}: {}%, {:.0f} of {:.0f} MB, {:.1f} MB/s",
                                    t.upload ? "upload" : "download", t.id, percent,
                                    megabytes(t.got), megabytes(t.total), t.rate / 1048576.0));
    }
    return lines;
}

void Transfers::cancel_view(const std::string& view, engine::AgentEngine& engine) {
    std::lock_guard hold(list_lock_);
    for (auto& t : list_) {
        if (t.view != view || !unfinished(t.state)) continue;
        // An unbound download has nothing to stop yet; its bind_save() later returns false and the
        // save is cancelled then. The engine is called with the list lock held, so these calls
        // must not lead back into the table on this thread.
        if (t.save)
            engine.cancel_save(view, *t.save);
        else if (t.upload)
            engine.withdraw(view, t.offer);
        t.state = TState::Cancelled;
    }
}

boost::asio::awaitable<std::optional<Transfer>> Transfers::wait(sessions::Duration limit,
                                                                std::string id) {
    auto& clock = *seams_.clock;
    const sessions::Instant deadline = clock.now() + limit;
    for (;;) {
        // The generation is read before the record, so a change between the two wakes the wait.
        const auto seen = generation();
        auto t = get(id);
        if (!t || ends(t->state)) co_return t;
        const sessions::Instant now = clock.now();
        // At the limit the unfinished record is returned as it stands; an empty result means the
        // id is unknown.
        if (now >= deadline) co_return t;
        // Sleeps at most 100 ms at a time, so a change made without raise(), as in cancel_view(),
        // is still noticed soon.
        const auto step = std::min<sessions::Duration>(deadline - now, std::chrono::milliseconds(100));
        co_await clock.wait(changed_, [this, seen] { return generation() != seen; }, now + step);
    }
}

void Transfers::raise() {
    // Counted up before the signal, so a waiter that wakes finds the number changed and does not
    // go back to sleep.
    generation_.fetch_add(1);
    changed_.signal();
}

std::vector<Transfer> Transfers::all() const {
    std::lock_guard hold(list_lock_);
    return list_;
}

size_t Transfers::pending_keys() const {
    std::lock_guard hold(pending_lock_);
    return pending_.size();
}

}  // namespace mcp::files
