#pragma once
// The answer to a request on a host that serves remote help: the helper is let in only after the
// service approved its claim, its admission was verified, and the session pill is on screen and
// has reported back. A decline, and any failed acceptance, ends the remote-help session.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "engine/incoming/answer_args.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/state.h"

namespace engine::incoming {

// The clocks, the wait and the native answer of the branch; tests hand in virtual ones.
struct HelpSeams {
    using Answer = std::function<std::optional<std::string>(
        const std::string& req, bool accept, const std::vector<std::string>& perms,
        const assistance::VerifiedAdmission* admission)>;

    std::function<uint64_t()> monotonic_ms;
    std::function<std::optional<uint64_t>()> unix_s;  // none before 1970
    std::function<boost::asio::awaitable<void>(uint64_t ms)> sleep;
    Answer answer;  // none: the host's own answer
};

// The system's clocks, a timer on the coroutine's executor and the host's own answer.
HelpSeams system_help_seams();

// The pill's payload: {"assistanceId", "connecting", "control", "device", "name", "since"}; name
// is the helper's e-mail.
nlohmann::json pill_payload(const std::string& assistance_id, bool control,
                            const PeerInfo& requester, const std::string& name, uint64_t now_s);

// The branch of engine_answer for a host that serves the session: none, or the error text.
boost::asio::awaitable<std::optional<std::string>> answer_help(Engine& engine, AnswerArgs args,
                                                               HelpSeams clock);

// The branch run to its end on a private event loop of this thread (for synchronous callers).
std::optional<std::string> answer_help_now(Engine& engine, AnswerArgs args, HelpSeams clock);

// The host's remote-help session while the host slot holds a host that serves one.
std::shared_ptr<assistance::Session> served_session(Engine& engine);

}  // namespace engine::incoming
