#pragma once
// Starting and stopping the native host, and the way engine commands reach the running one.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/blocked.h"
#include "engine/host_settings.h"
#include "engine/native/result.h"
#include "engine/native/secret_text.h"
#include "engine/native/services.h"
#include "engine/native/state.h"

namespace engine {

inline constexpr std::string_view kHostNotStarted = "the host is not started";
inline constexpr std::string_view kEngineDidNotStart = "the engine did not start";

// engine_host_start, on the main thread: the running host's status, or a new host started with
// the stored settings and the keychain's unattended password. "assistance-starting",
// "signed_out", a folder error, "the engine did not start", "assistance-identity-changed".
Result<nlohmann::json> engine_host_start(Binding& binding);

// Starts the native host into the empty slot (the engine's host slot, held locked by the caller)
// and answers its status. A host that serves remote help passes its session.
Result<nlohmann::json> launch_host(Binding& binding, std::optional<Host>& slot,
                                   const std::string& folder,
                                   const host_settings::Settings& settings,
                                   std::optional<SecretText> password,
                                   std::shared_ptr<assistance::Session> assistance);

// {folder}/blocked.json; empty when missing, unreadable (logged) or damaged (kept aside).
blocked::Blocks load_blocks(const std::string& folder);

// The digits of {folder}/id, the engine's registered id; empty when none or all zeros.
std::string read_permanent_id(const std::string& folder);

// The running host's record, handed out under the host lock. "temporary_identity_busy" while
// remote help is active, "the host is not started" without a host. The record stays valid after
// a stop; its host field then reads null.
Result<HostShared*> with_host(Engine& engine);
// The same with a step run under the host lock.
Result<nlohmann::json> with_host(Engine& engine,
                                 const std::function<Result<nlohmann::json>(HostShared&)>& step);

// The engine-wide stop: the host, then the close of every open and retired view begun.
void stop(Binding& binding);
// True once every view's close has ended and no view thread runs.
bool views_closed(Engine& engine);
// Takes the host out of the slot and frees it.
void stop_host(Engine& engine);
// Clears the record's native context, retires the endpoint and stops the native host; a host
// that refuses to stop is kept in retired_hosts for the life of the process.
void free_host(Engine& engine, Host host);

}  // namespace engine
