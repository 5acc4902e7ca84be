#pragma once
// The receiver's start: from pressing the help button to a live remote-help session with its
// temporary identity, guest folder, created assistance, temporary host and watch. When a start
// fails it rolls back: until its session is current it frees what it prepared; once current, it
// ends the session.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/assistance_receiver.h"
#include "account/state.h"
#include "engine/assistance/end.h"
#include "engine/host_settings.h"
#include "engine/native/result.h"

namespace engine::assistance {

inline constexpr std::string_view kStartFailed = "assistance-start-failed";
inline constexpr std::string_view kBusy = "assistance-busy";
inline constexpr std::string_view kReportCapacity = "assistance-report-capacity";
inline constexpr std::string_view kStorageUnavailable = "assistance-storage-unavailable";
inline constexpr std::string_view kIdentityUnavailable = "assistance-identity-unavailable";
inline constexpr std::string_view kUnavailable = "assistance-unavailable";
inline constexpr std::string_view kCancelled = "assistance-cancelled";
inline constexpr std::string_view kStopFailed = "assistance-stop-failed";
inline constexpr size_t kArchiveCapacity = 128;
// What the receiver tells the service it runs on.
inline constexpr std::string_view kPlatform = "linux";

// The temporary host's fixed settings: nobody known, rotating addresses, requests accepted, no
// AI agents.
host_settings::Settings temporary_host_settings();

// What the start reaches beyond the engine; the application fills it, tests give stand-ins.
struct StartRoad {
    explicit StartRoad(EndRoad reach) : end(std::move(reach)) {}

    // The engine, the application, the blocking pool, the cache folder and the identity's end.
    EndRoad end;
    const base::Clock* clock = &base::SystemClock::instance();
    std::string version;
    // 32 bytes of cryptographically secure randomness.
    std::function<std::array<uint8_t, 32>()> random;
    std::function<account::Result<account::TemporaryAccountIdentityHandle, std::string>(const std::string&)>
        begin_identity;
    // The host key of the identity kept in the folder, made there when missing; none on failure.
    std::function<std::optional<account::assistance::Key32>(const std::string& folder)> host_key;
    // The service URL; none when no service is configured.
    std::function<std::optional<std::string>()> api_url;
    std::function<std::string()> computer_name;
    // The receiver, its proof signed by the identity in the folder.
    std::function<account::Result<std::shared_ptr<account::assistance::Receiver>, account::Failure>(
        const account::assistance::Receiver::Setup&, const std::string& folder)>
        prepare;
    // The receiver's service calls; each blocks. Empty: the receiver's own.
    std::function<account::Result<account::assistance::Created, account::Failure>(account::assistance::Receiver&)>
        create;
    std::function<account::Result<std::vector<account::assistance::NetworkKey>, account::Failure>(
        account::assistance::Receiver&)>
        network_keys;
    std::function<void(account::assistance::Receiver&)> delete_created;
    // Closes every viewer view: none, or the first close's error.
    std::function<boost::asio::awaitable<std::optional<std::string>>()> close_outgoing;
    // Stops the ordinary host; blocks.
    std::function<void()> stop_host;
    // Runs the temporary host launch on the main thread while holding the host lock: none
    // if the main thread refused the job, else none or the launch's error text. Looks at the
    // start-cancel request first.
    std::function<boost::asio::awaitable<std::optional<std::optional<std::string>>>(
        std::shared_ptr<Session>)>
        launch;
    // The scoped end and the watch; both return at once.
    std::function<void(std::shared_ptr<Session>)> end_scoped;
    std::function<void(std::shared_ptr<Session>)> watch;
};

// The start task: the new session's state object, or the error text.
boost::asio::awaitable<Result<nlohmann::json>> start(const StartRoad& road);

}  // namespace engine::assistance
