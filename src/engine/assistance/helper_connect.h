#pragma once
// Remote help as seen by the helper: the code inspected and claimed with this computer's viewer
// identity, the wait until the receiver installed the claim, and an ordinary view opened under the
// claim; and the cancel, which stops the attempt wherever it stands and closes the view it opened.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/assistance/off_thread.h"
#include "engine/native/services.h"
#include "engine/native/view_shared.h"
#include "view/attempt.h"

namespace engine::assistance {

inline constexpr uint64_t kReadyPauseUs = 1'000'000;

struct HelperRoad {
    Binding& binding;
    BlockingRunner blocking;
};

struct HelperArgs {
    std::string code;
    bool relay = false;
    ProgressChannel progress;
    std::shared_ptr<attempt::Attempt> attempt;
};

// The claim as the viewer connect carries it: its steps run under Client::with_assistance_claim.
std::shared_ptr<const HelperClaim> hold_claim(account::assistance::HelperClaim claim);

// The helper flow: the view id, or the bare failure code ("invalid-code", "expired", ...).
boost::asio::awaitable<attempt::Result<std::string>> helper_flow(HelperRoad road, HelperArgs args);

// The connect command: the attempt registered under attempt_id, the flow run under it; the view
// id or the error text ("assistance-cancelled" once cancelled).
boost::asio::awaitable<attempt::Result<std::string>> helper_connect(HelperRoad road, std::string attempt_id,
                                                                    HelperArgs args);

// The cancel command: none, the close's error text, "native-view-close-pending",
// "assistance-attempt-capacity" or "assistance-attempt-invalid".
boost::asio::awaitable<std::optional<std::string>> helper_cancel(HelperRoad road, std::string attempt_id);

}  // namespace engine::assistance
