#pragma once
// The engine binding's records: the one Engine of the process, the running host (Host, with its
// never-freed HostShared and its HostInner) and the open views (View, ViewShared). Each field has
// its own lock.
//
// Lock order on the host side: the engine's host lock, then HostShared::native_calls, then the
// endpoint lock, then HostShared::publication, then the settings store lock, then
// HostShared::inner, then HostShared::host or HostShared::keys. On the viewer side: an attempt's
// lock, then the engine's views lock, then the endpoint lock, then a view's own locks. Callbacks
// that run under an endpoint lock never take the engine's host or views lock.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_handle.h"
#include "base/clock.h"
#include "engine/blocked.h"
#include "engine/host_ticket.h"
#include "engine/native/async_lock.h"
#include "engine/native/locked.h"
#include "engine/native/text.h"
#include "engine/owner_binding.h"
#include "engine/pairs.h"
#include "view/attempt.h"

// The native host and viewer contexts of the engine's C interface.
struct zh;
struct zv;

namespace engine::assistance {
class Session;
class LocalPreparation;
class ViewClose;
}  // namespace engine::assistance

namespace engine {

// The running host's mutable state, behind HostShared::inner.
struct HostInner {
    pairs::Pairs pairs;
    blocked::Blocks blocks;
    std::optional<owner_binding::Entry> owner_binding;  // the binding in force
    std::vector<std::string> known_viewers;
    bool accept_requests = true;
    bool allow_agents = true;
    bool rotating = true;
    bool address_mode_set = false;  // written back only when set
    bool online = false;
};

// The user data of every host callback. Made by the host start and never freed, so that a late
// callback, task or retired host finds a valid record whose native context is null.
struct HostShared {
    HostShared(shell::AppHandle& app_handle, std::string tag,
               std::shared_ptr<assistance::Session> served, std::string state_folder)
        : app(app_handle),
          run_tag(std::move(tag)),
          assistance(std::move(served)),
          folder(std::move(state_folder)) {}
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

    // Writes the settings back to {folder}/settings.json: nothing for a host that serves remote
    // assistance or has stopped; a failure is logged. Takes the settings store lock, then inner,
    // then host; never call it holding inner or host.
    void save_settings();
};

// One started native host. Moved, never copied; dropping it releases only its C strings, which
// must outlive the native host's successful checked stop.
struct Host {
    CStrings c_strings;
    HostShared* shared = nullptr;
    zh* handle = nullptr;
};

// The user data of one view's callbacks; released only after its native viewer is freed.
struct ViewShared {
    explicit ViewShared(std::string id) : view_id(std::move(id)) {}
    const std::string view_id;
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
    std::atomic<bool> assistance_end_requested{false};
    std::atomic<bool> assistance_starting{false};
};

}  // namespace engine
