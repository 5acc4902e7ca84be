#pragma once
// The engine binding's records: the one Engine of the process, the running host (Host, with its
// never-freed HostShared and its HostInner) and the open views (View, ViewShared). Each field has
// its own lock.
//
// Lock order on the host side: the engine's host lock, then HostShared::native_calls, then the
// endpoint lock, then HostShared::publication, then the settings store lock, then
// HostShared::inner, then HostShared::host or HostShared::keys. On the viewer side: an attempt's
// lock, then the identity guard, then the engine's views lock, then the endpoint lock, then a
// view's own locks; the close owner takes the closing views, then the views, then the retired
// views. Callbacks that run under an endpoint lock never take the engine's host or views lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/app_handle.h"
#include "base/clock.h"
#include "engine/blocked.h"
#include "engine/grants.h"
#include "engine/host_ticket.h"
#include "engine/incoming/queue.h"
#include "engine/native/async_lock.h"
#include "engine/native/host_status.h"
#include "engine/native/locked.h"
#include "engine/native/secret_text.h"
#include "engine/native/text.h"
#include "engine/native/view_shared.h"
#include "engine/owner_binding.h"
#include "engine/pairs.h"
#include "view/attempt.h"
#include "zn/zn.h"

// The native host and viewer contexts of the engine's C interface.
struct zh;
struct zv;

namespace engine::assistance {
class Session;
class LocalPreparation;
class ViewClose;
}  // namespace engine::assistance

namespace engine {

struct Services;
struct Blocking;

// The viewer of the session while one runs, else of the head request.
struct ViewerFacts {
    std::optional<host_ticket::TicketCheck> identity;  // only an identified one
    std::vector<uint8_t> ticket;                       // the host ticket's bytes
    std::array<uint8_t, 32> key{};                     // the viewer's identity key
    uint64_t dialed = 0;
    std::string device;
    std::string fingerprint;
};

// The running host's mutable state, behind HostShared::inner.
struct HostInner {
    pairs::Pairs pairs;
    blocked::Blocks blocks;
    std::optional<owner_binding::Entry> owner_binding;  // the binding in force
    // None while grants are unavailable: the file could not be read at the start, and nothing
    // may write over it.
    std::optional<grants::Grants> grants;
    std::vector<std::string> known_viewers;
    bool accept_requests = true;
    bool allow_agents = true;
    bool rotating = true;
    bool address_mode_set = false;  // written back only when set
    bool online = false;
    std::optional<SecretText> unattended_password;  // present: the incoming mode is "unattended"
    std::string permanent_id;                       // ASCII digits; empty when unknown
    std::string address;                            // the engine's current alias; digits or empty
    std::optional<bool> address_rotates;            // what the engine last said, absent before
    std::optional<std::string> address_rotates_at;  // UTC time text of the next rotation
    std::optional<PeerInfo> session_peer;           // the hosted session's viewer
    std::optional<nlohmann::json> session;          // present exactly while a session runs
    std::optional<std::string> head_req;            // the head request's id
    std::optional<nlohmann::json> head_request;     // the head request's object
    ViewerFacts viewer;
    incoming::Queue queue;                            // the pending requests, head first
    std::optional<incoming::Pending> answered;        // the request accepted last
    std::optional<std::vector<std::string>> granted;  // the rights it was given
    std::optional<bool> remember;                     // its remember choice
    std::optional<incoming::Admitted> admitted;       // a device grant's admission
};

// The user data of every host callback. Made by the host start and never freed, so that a late
// callback, task or retired host finds a valid record whose native context is null.
struct HostShared {
    HostShared(shell::AppHandle& app_handle, std::string tag,
               std::shared_ptr<assistance::Session> served, std::string state_folder,
               std::shared_ptr<const Services> host_services = nullptr)
        : app(app_handle),
          run_tag(std::move(tag)),
          assistance(std::move(served)),
          folder(std::move(state_folder)),
          services(std::move(host_services)) {}
    HostShared(const HostShared&) = delete;
    HostShared& operator=(const HostShared&) = delete;

    shell::AppHandle& app;
    const std::string run_tag;  // 32 lower-case hex digits of 16 random bytes
    const std::shared_ptr<assistance::Session> assistance;  // null for the ordinary host
    const std::string folder;                               // the host's state folder
    SetOnce<std::string> host_key;  // 64 lower-case hex digits, set after the native start
    std::mutex publication;         // the "incoming publication" lock
    Locked<HostInner> inner;        // the host state lock
    Locked<std::vector<host_ticket::ServiceKey>> keys;
    Locked<zh*> host{nullptr};  // null once the host has stopped
    std::mutex native_calls;    // held across every call that reads or changes the native host
    std::atomic<bool> running{true};
    std::atomic<bool> keys_fetch_started{false};
    // The account client, keychain and runtime; null in tests that need none of them.
    const std::shared_ptr<const Services> services;

    // None of the operations below may be called holding inner, host or native_calls; each takes
    // the locks it needs.

    // The status object as the host is now.
    HostStatus status();

    // Hands the discovery secrets (the decodable pair secrets, then the owner's when it is not
    // among them; the one secret of a remote-help session) and the rotating flag to the engine.
    // "host-unavailable", "discovery-capacity" (more than 80) or "invalid-owner-binding".
    [[nodiscard]] std::optional<std::string> addressing_checked();
    // addressing_checked, logging a failure.
    void addressing();
    // Writes {folder}/pairs.json or blocked.json with what inner holds, under the store's lock
    // from making the text to the rename; a failure is logged and answered as its error text.
    std::optional<std::string> save_pairs();
    std::optional<std::string> save_blocks();
    // Hands the blocked viewer keys to the engine.
    void blocking();
    // Replaces the block list; when it changed: saves, pushes it, drops the pairs of newly
    // blocked viewers and emits "engine-blocked". An unchanged list is written again only when
    // the last write of blocked.json failed. The first failed write's error text, or none.
    std::optional<std::string> set_blocks(std::vector<blocked::Block> entries);
    // Sets (or with none, clears) the unattended password in the native host and the keychain,
    // which agree afterwards. Blocks on the keychain. None, or the error text.
    [[nodiscard]] std::optional<std::string> change_password(
        const std::optional<std::string_view>& password);
    // Pushes acceptance, the password and agents to the native host on a thread of its own.
    void apply();
    // One control message to the connected viewer; nothing when a text holds a NUL.
    void tell(std::string_view name, std::string_view value);

    // Starts the fetch of the service's signing keys unless one runs.
    void fetch_keys();
    // Who the ticket names for this host (the dialled number, else the address's number).
    host_ticket::TicketCheck identify(std::span<const uint8_t> ticket,
                                      const std::array<uint8_t, 32>& key, uint64_t dialed,
                                      std::string_view address);
    // Identifies again what waits unidentified; true when a hosted session is recorded. The
    // caller holds publication (the guard proves it).
    bool check_again_ordered(const std::unique_lock<std::mutex>& publication_held);
    // Carries out a decline with a block: the block, the viewer's pair gone, the report sent.
    void block(Blocking blocking);

    // Writes the settings back to {folder}/settings.json: nothing for a host that serves remote
    // assistance or has stopped; a failure is logged and answered as its error text. Takes the
    // settings store lock, then inner, then host; never call it holding inner or host.
    std::optional<std::string> save_settings();

    // Set while the last write of that store failed, so that the next command touching the store
    // writes it again rather than count on a file that still holds the old state.
    std::atomic<bool> settings_unsaved{false};
    std::atomic<bool> pairs_unsaved{false};
    std::atomic<bool> blocks_unsaved{false};
    // Counts the changes of the record's unattended password, so that a change answered with an
    // error still reaches the windows.
    std::atomic<uint64_t> password_changes{0};
};

// One started native host. Moved, never copied; dropping it releases only its C strings, which
// must outlive the native host's successful checked stop.
struct Host {
    CStrings c_strings;
    HostShared* shared = nullptr;
    zh* handle = nullptr;
};

// One open viewer session, kept in Engine::views under its view id.
struct View {
    CStrings c_strings;
    zv* handle = nullptr;
    std::shared_ptr<ViewShared> shared;
};

// The engine state of the process: registered empty by the shell and looked up by its type.
class Engine {
  public:
    explicit Engine(const base::Clock& clock) : attempts(clock) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Locked<std::optional<Host>> host;  // the host lock
    Locked<std::vector<Host>> retired_hosts;
    Locked<std::shared_ptr<assistance::Session>> assistance;
    Locked<std::shared_ptr<assistance::LocalPreparation>> local_preparation;
    AsyncLock assistance_steps;  // held across the waits of answering a remote-help request
    Locked<std::vector<std::shared_ptr<assistance::Session>>> assistance_sessions;
    attempt::Registry attempts;
    Locked<std::map<std::string, View>> views;
    Locked<std::vector<View>> retired_views;
    Locked<std::vector<std::shared_ptr<assistance::ViewClose>>> closing_views;
    std::atomic<uint32_t> view_threads{0};  // statistics and renewal threads still running
    std::atomic<bool> assistance_end_requested{false};
    std::atomic<bool> assistance_starting{false};
    std::atomic<bool> assistance_close_requested{false};  // an end hides the main window
    AsyncLock assistance_start;  // held across a whole assistance start or end
};

}  // namespace engine
