// The host start: the command's checks, the host's stores and settings gathered, the native host
// started with the binding's callbacks, and the running host's state completed.
#include "engine/native/host_start.h"

#include <sodium.h>

#include "base/hex.h"
#include "desk/zh.h"
#include "engine/device_grants.h"
#include "engine/incoming.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/folders.h"
#include "engine/native/host_callbacks.h"
#include "engine/native/host_system.h"
#include "engine/native/log.h"
#include "engine/native/now.h"
#include "engine/native/store_write.h"
#include "mcp/names.h"

namespace engine {
namespace {

constexpr int32_t kMaxWidth = 1920;
constexpr uint32_t kSlots = 4;

// Host records are never freed: a late callback, task or retired host may still use one. They
// stay reachable from here for the life of the process.
HostShared& keep_forever(std::unique_ptr<HostShared> shared) {
    static auto* records = new Locked<std::vector<std::unique_ptr<HostShared>>>();
    HostShared& kept = *shared;
    records->lock()->push_back(std::move(shared));
    return kept;
}

std::string new_run_tag() {
    uint8_t bytes[16];
    zn_random(bytes, sizeof bytes);
    return base::to_hex(bytes);
}

// A pairs or block list file: missing and unreadable (logged) give the empty store; a text the
// reader refuses is kept aside before any save can replace it.
template <class Store>
Store load_store(const std::string& path, const char* unreadable_line) {
    std::lock_guard hold(store_lock(path));
    StoreText file = read_store(path);
    if (file.state == StoreText::State::unreadable)
        log_as(kAppTag, fill(unreadable_line, {file.error}));
    if (file.state != StoreText::State::read) return {};
    auto read = Store::read(file.bytes);
    if (!read.readable) (void)keep_aside(path, file.bytes, unix_now());
    sodium_memzero(file.bytes.data(), file.bytes.size());
    if constexpr (std::is_same_v<Store, pairs::Pairs>) {
        return std::move(read.pairs);
    } else {
        return std::move(read.blocks);
    }
}

// The owner binding in force for this host key: the active account's entry, while the account
// client grants a native identity for that account.
std::optional<owner_binding::Entry> owner_in_force(const std::string& folder,
                                                   const std::string& host_key,
                                                   const Services* services) {
    StoreText file = read_store(folder + "/owner-bindings.json");
    if (file.state != StoreText::State::read) return std::nullopt;
    auto bindings = owner_binding::Bindings::from_text(file.bytes);
    sodium_memzero(file.bytes.data(), file.bytes.size());
    if (!bindings) return std::nullopt;
    const auto account = bindings.value().active_for_host(host_key);
    auto client = services ? services->client() : nullptr;
    if (!account || !client || !client->native_identity_for(*account)) return std::nullopt;
    for (const auto& e : bindings.value().entries()) {
        if (e.account_id == *account && e.host_key == host_key) return e;
    }
    return std::nullopt;
}

// The stores are read by the caller before it takes inner: a save takes the store file's lock and
// then inner.
void fill_inner(HostInner& in, pairs::Pairs pairs, blocked::Blocks blocks,
                const std::string& folder, const host_settings::Settings& settings, bool rotating,
                const std::optional<SecretText>& password) {
    in.pairs = std::move(pairs);
    in.blocks = std::move(blocks);
    in.permanent_id = read_permanent_id(folder);
    in.known_viewers = settings.known_viewers;
    in.accept_requests = settings.accept_requests;
    in.allow_agents = settings.allow_agents;
    in.rotating = rotating;
    in.address_mode_set = settings.address_mode.has_value();
    in.unattended_password = password;
}

// The texts of the start record, owned for as long as the native host may read them.
struct StartTexts {
    CStrings strings;
    const char* rendezvous = nullptr;
    uint16_t port = 0;
    const char* folder = nullptr;
    const char* name = nullptr;
    const char* version = nullptr;
    const char* password = nullptr;
};

Result<StartTexts> start_texts(const std::string& folder, const std::optional<SecretText>& pw) {
    StartTexts t;
    const dial::HostPort rv = rendezvous();
    t.port = rv.port;
    const std::pair<const char**, std::string> texts[] = {
        {&t.rendezvous, rv.host},
        {&t.folder, folder},
        {&t.name, computer_name()},
        {&t.version, std::string(mcp::names::kAppVersion)}};
    for (const auto& [out, text] : texts) {
        auto made = t.strings.add(text);
        if (!made) return Error{made.error()};
        *out = made.value();
    }
    // A password that cannot be a C string starts the host without one.
    if (pw && pw->c_str_or_null()) t.password = t.strings.add(pw->text()).value();
    return t;
}

zh* start_native(HostShared& shared, const StartTexts& t, bool accept_requests) {
    HostConfig config{};
    config.rendezvous_host = t.rendezvous;
    config.rendezvous_port = t.port;
    config.state_dir = t.folder;
    config.name = t.name;
    config.password = t.password;
    config.allow_requests = accept_requests ? 1 : 0;
    config.capture_width = kMaxWidth;
    config.user = &shared;
    config.status_cb = host_status;
    config.incoming_cb = nullptr;  // requests come through the queue
    config.session_cb = host_session;
    config.version = t.version;
    config.agent_cb = host_agent;
    RequestQueueConfig queue{};
    queue.size = sizeof queue;
    queue.slots = kSlots;
    queue.user = &shared;
    queue.on_incoming = incoming::on_incoming;
    queue.on_gone = incoming::on_gone;
    return zh_start_queue_guarded(&config, &queue, incoming::admit, &shared);
}

// The endpoint's identity key, or none when it cannot be read or is not the one the remote-help
// session expects.
std::optional<std::array<uint8_t, 32>> checked_identity(zh* h, const assistance::Session* session) {
    std::array<uint8_t, 32> key{};
    if (zn_ep_identity_public(zh_ep(h), key.data()) != 0) return std::nullopt;
    if (session && key != session->expected_host_key()) return std::nullopt;
    return key;
}

}  // namespace

blocked::Blocks load_blocks(const std::string& folder) {
    return load_store<blocked::Blocks>(folder + "/blocked.json", "blocked list unreadable ({})");
}

std::string read_permanent_id(const std::string& folder) {
    const StoreText file = read_store(folder + "/id");
    std::string digits;
    for (char c : file.bytes) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits.find_first_not_of('0') == std::string::npos ? std::string() : digits;
}

Result<nlohmann::json> launch_host(Binding& b, std::optional<Host>& slot, const std::string& folder,
                                   const host_settings::Settings& settings,
                                   std::optional<SecretText> password,
                                   std::shared_ptr<assistance::Session> session) {
    const std::string app_id = b.services ? b.services->app_id : std::string(mcp::names::kBundleId);
    const bool rotating = host_settings::rotating(settings, app_id);
    HostShared& shared = keep_forever(
        std::make_unique<HostShared>(b.app, new_run_tag(), session, folder, b.services));
    auto pairs = load_store<pairs::Pairs>(
        folder + "/pairs.json", "pairs unreadable ({}): nobody comes back without «Принять»");
    auto blocks = load_blocks(folder);
    // A host that serves remote help has no device grants.
    auto grants = session ? std::nullopt : device_grants::load(folder);
    fill_inner(*shared.inner.lock(), std::move(pairs), std::move(blocks), folder, settings,
               rotating, password);
    shared.inner.lock()->grants = std::move(grants);
    if (session) *shared.keys.lock() = session->service_keys();
    auto texts = start_texts(folder, password);
    if (!texts) return Error{texts.error()};
    if (session) session->native_stopping();
    zh* h = start_native(shared, texts.value(), settings.accept_requests);
    if (h == nullptr) {
        shared.running.store(false);
        if (session) session->native_stopped();
        log_as(kAppTag, fill("the host did not start (its folder {})", {folder}));
        return Error{std::string(kEngineDidNotStart)};
    }
    Host host{std::move(texts.value().strings), &shared, h};
    const auto key = checked_identity(h, session.get());
    if (!key) {
        free_host(b.engine, std::move(host));
        return Error{"assistance-identity-changed"};
    }
    shared.host_key.set(base::to_hex(*key));
    *shared.host.lock() = h;
    if (!session) {
        zn_ep_set_request_shown_policy(zh_ep(h), 1);
        auto owner = owner_in_force(folder, *shared.host_key.get(), b.services.get());
        shared.inner.lock()->owner_binding = std::move(owner);
    }
    zh_set_allow_agents(h, settings.allow_agents ? 1 : 0);
    shared.addressing();
    shared.blocking();
    slot = std::move(host);
    shared.fetch_keys();
    return to_json(shared.status());
}

}  // namespace engine
