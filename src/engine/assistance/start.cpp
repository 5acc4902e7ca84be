/*
 * Runs a start under the engine's start lock: start obtains an identity, passes the ordered work
 * to start_proper, then undoes what a failure left behind. Held carries ownership between the two:
 * first a bare identity, then a LocalPreparation, and nothing once the session has taken over, so
 * its contents tell start which undo applies. Blocking steps go through off_thread, and the
 * end-requested flag is read between some of them. Outgoing views close and the ordinary host
 * stops before the temporary host launches, and the watch begins last.
 */
#include "engine/assistance/start.h"

#include <algorithm>

#include "engine/assistance/off_thread.h"
#include "engine/assistance/owned_directory.h"
#include "engine/native/assistance.h"

namespace engine::assistance {
namespace {

using account::assistance::Receiver;

std::string hex_name(const std::array<uint8_t, 32>& bytes) {
    return account::assistance::hex(bytes);
}

// Keeps the previous session for its report. False when the archive is full.
bool archive_previous(Engine& engine) {
    const std::shared_ptr<Session> previous = current(engine);
    if (!previous) return true;
    auto archive = engine.assistance_sessions.lock();
    // Sessions whose report is gone are dropped before the size check so they take up no room:
    // with 128 stored and one of them stale, 127 remain and the previous session still fits.
    std::erase_if(*archive, [](const std::shared_ptr<Session>& s) { return !s || !s->report_available(); });
    if (!previous->report_available()) return true;
    // A start that fails before its session becomes current leaves the same previous session in
    // place, so the next start meets it again; the id check keeps it from being stored twice.
    const bool known = std::any_of(archive->begin(), archive->end(), [&](const auto& s) {
        return s->id() == previous->id();
    });
    if (known) return true;
    if (archive->size() >= kArchiveCapacity) return false;
    archive->push_back(previous);
    return true;
}

// What the start proper leaves behind for the start task's undo.
struct Held {
    std::optional<account::TemporaryAccountIdentityHandle> identity;
    std::shared_ptr<LocalPreparation> preparation;
};

// Returns at the first failure and leaves the local cleanup to start, which reads it off held. The
// reference parameters must outlive the await, because the steps sent to off_thread still use
// road.
boost::asio::awaitable<Result<nlohmann::json>> start_proper(const StartRoad& road,
                                                            const std::string& local_name,
                                                            const std::array<uint8_t, 32>& nonce,
                                                            Held& held) {
    Engine& engine = road.end.engine;
    const auto root = road.end.guest_root ? road.end.guest_root() : std::nullopt;
    std::string folder;
    if (!root || owned_directory::create(*root, local_name, folder))
        co_return Error{std::string(kStorageUnavailable)};

    // The preparation also goes into the engine's slot, because release_local_preparation receives
    // just road.end and no pointer to it.
    held.preparation = std::make_shared<LocalPreparation>(local_name, folder);
    held.preparation->hold_identity(std::move(*held.identity));
    // Moving the value out leaves the optional engaged. Without this reset, start would still see
    // an identity to end after a success, when the preparation is gone.
    held.identity.reset();
    *engine.local_preparation.lock() = held.preparation;

    std::function<std::optional<account::assistance::Key32>()> key_step = [&road, folder] {
        return road.host_key(folder);
    };
    const auto host_key = co_await off_thread(road.end.blocking, std::move(key_step));
    if (!host_key) co_return Error{std::string(kIdentityUnavailable)};
    const auto url = road.api_url();
    if (!url) co_return Error{std::string(kUnavailable)};
    const std::string name = road.computer_name();

    Receiver::Setup setup;
    setup.base_url = *url;
    setup.version = road.version;
    setup.authority_nonce = nonce;
    setup.host_key = *host_key;
    setup.name = name;
    setup.platform = kPlatform;
    setup.clock = road.clock;
    std::function<account::Result<std::shared_ptr<Receiver>, account::Failure>()> prepare_step =
        [&road, &setup, folder] { return road.prepare(setup, folder); };
    auto prepared = co_await off_thread(road.end.blocking, std::move(prepare_step));
    if (!prepared) co_return Error{prepared.error().code};
    const std::shared_ptr<Receiver> receiver = std::move(prepared).value();

    // Checked before create, while there is no created assistance to delete. A cancel that arrives
    // during the next two calls is caught once the session object is built.
    if (engine.assistance_end_requested.load()) co_return Error{std::string(kCancelled)};
    std::function<account::Result<account::assistance::Created, account::Failure>()> create_step =
        [&road, receiver] { return road.create ? road.create(*receiver) : receiver->create(); };
    auto created = co_await off_thread(road.end.blocking, std::move(create_step));
    if (!created) co_return Error{created.error().code};

    // For the exits between create and the session becoming current. Its outcome is dropped so
    // that the caller sees the error that caused the exit.
    const auto delete_created = [&road, receiver]() -> boost::asio::awaitable<void> {
        std::function<bool()> step = [&road, receiver] {
            if (road.delete_created) {
                road.delete_created(*receiver);
            } else {
                (void)receiver->end();
            }
            return true;
        };
        (void)co_await off_thread(road.end.blocking, std::move(step));
    };
    std::function<account::Result<std::vector<account::assistance::NetworkKey>, account::Failure>()>
        keys_step = [&road, receiver] {
            return road.network_keys ? road.network_keys(*receiver) : receiver->network_keys();
        };
    auto keys = co_await off_thread(road.end.blocking, std::move(keys_step));
    if (!keys) {
        auto deleting = delete_created();
        co_await std::move(deleting);
        co_return Error{keys.error().code};
    }

    SessionParts parts;
    parts.local_name = local_name;
    parts.receiver = receiver;
    parts.created = std::move(created).value();
    parts.folder = folder;
    parts.network_keys = std::move(keys).value();
    parts.clock = road.clock;
    auto session = std::make_shared<Session>(std::move(parts));
    if (engine.assistance_end_requested.load()) {
        auto deleting = delete_created();
        co_await std::move(deleting);
        co_return Error{std::string(kCancelled)};
    }
    if (auto identity = held.preparation->take_identity()) session->hold_identity(std::move(*identity));
    *engine.assistance.lock() = session;
    {
        auto slot = engine.local_preparation.lock();
        if (*slot == held.preparation) slot->reset();
    }
    // An empty held makes start skip the local release; from here on a failure is undone by ending
    // the session.
    held.preparation.reset();

    if (road.close_outgoing) {
        auto closing = road.close_outgoing();
        if (auto failed = co_await std::move(closing)) co_return Error{*failed};
    }
    bool stopped = true;
    try {
        std::function<bool()> stop_step = [&road] {
            if (road.stop_host) road.stop_host();
            return true;
        };
        (void)co_await off_thread(road.end.blocking, std::move(stop_step));
    } catch (...) {
        stopped = false;
    }
    if (!stopped) co_return Error{std::string(kStopFailed)};

    auto launching = road.launch(session);
    const auto launched = co_await std::move(launching);
    // An empty outer optional becomes the general start failure, an inner text is passed on, and
    // an engaged outer with an empty inner means success.
    if (!launched) co_return Error{std::string(kStartFailed)};
    if (*launched) co_return Error{**launched};

    nlohmann::json reply = status(engine);
    if (road.watch) road.watch(session);
    co_return reply;
}

// Clears the start-under-way mark however the start leaves.
struct StartingMark {
    explicit StartingMark(Engine& e) : engine(e) { engine.assistance_starting.store(true); }
    ~StartingMark() { engine.assistance_starting.store(false); }
    StartingMark(const StartingMark&) = delete;
    StartingMark& operator=(const StartingMark&) = delete;
    Engine& engine;
};

}  // namespace

host_settings::Settings temporary_host_settings() {
    host_settings::Settings s;
    s.known_viewers.clear();
    s.address_mode = "rotating";
    s.accept_requests = true;
    s.allow_agents = false;
    return s;
}

boost::asio::awaitable<Result<nlohmann::json>> start(const StartRoad& road) {
    Engine& engine = road.end.engine;
    auto held_lock = co_await engine.assistance_start.lock();
    if (active(engine)) co_return Error{std::string(kBusy)};
    // Declared after held_lock and so destroyed before it: the mark is cleared before a waiting
    // start can take the lock and set its own.
    const StartingMark mark(engine);
    // Drops requests left from an earlier session, so that just those made from here on count
    // against this start.
    engine.assistance_end_requested.store(false);
    engine.assistance_close_requested.store(false);
    if (!archive_previous(engine)) co_return Error{std::string(kReportCapacity)};

    // The same 32 bytes serve as the authority nonce and, through hex_name, as the local name
    // shared by the identity, folder and session.
    const std::array<uint8_t, 32> nonce = road.random();
    const std::string local_name = hex_name(nonce);
    std::function<account::Result<account::TemporaryAccountIdentityHandle, std::string>()> begin_step =
        [&road, local_name] { return road.begin_identity(local_name); };
    auto begun = co_await off_thread(road.end.blocking, std::move(begin_step));
    if (!begun) co_return Error{begun.error()};

    Held held;
    held.identity = std::move(begun).value();
    std::optional<Result<nlohmann::json>> answer;
    try {
        auto proper = start_proper(road, local_name, nonce, held);
        answer.emplace(co_await std::move(proper));
    } catch (...) {
        // An exception becomes an answer so that the undo below still runs.
        answer.emplace(Error{std::string(kStartFailed)});
    }

    if (held.preparation) {
        // A failed release replaces the earlier error in the answer.
        if (auto failed = release_local_preparation(road.end)) answer.emplace(Error{*failed});
    } else if (held.identity) {
        if (auto failed = road.end.end_identity(*held.identity)) answer.emplace(Error{*failed});
    }
    if (!answer->ok()) {
        const auto session = current(engine);
        // After an early failure, current can still be the previous session; comparing names keeps
        // that one from being ended for this start's failure.
        if (session && session->local_name() == local_name && session->phase() != Phase::ended &&
            road.end_scoped)
            road.end_scoped(session);
    }
    co_return std::move(*answer);
}

}  // namespace engine::assistance
