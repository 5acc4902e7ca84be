#pragma once
// The roads to an end that no command awaits: the shell's close and exit hooks, the host side's
// and the watch's scoped ends, and the start of the watch. Each starts its work in the background
// and returns at once.
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "base/timer.h"
#include "engine/assistance/end.h"

namespace engine::assistance {

struct Roads {
    // The reach of one end (made afresh for each).
    std::function<EndRoad()> end_road;
    // Where the background ends run.
    boost::asio::any_io_executor executor;
    // Where the watch's loops block between passes: a thread each.
    std::function<void(std::function<void()>)> blocking;
    const base::Timer* timer = nullptr;
    // Exits the application with the code.
    std::function<void(int)> exit;
};

// Sets the start-cancel request, revokes the current gate and ends the current assistance.
void request_end(const Roads& roads);
// The plain end of that session only.
void request_end_scoped(const Roads& roads, std::shared_ptr<Session> session);
// The end for expiry of that session only.
void request_expired(const Roads& roads, std::shared_ptr<Session> session);
// An exit request while an assistance is active: true (refuse the exit); the assistance ends and
// the application exits with 0 once a later end succeeded. False otherwise.
bool assistance_exit_requested(const Roads& roads);
// The main window's refused close while an assistance is active: true, and the end hides the
// window once it completes. False otherwise.
bool assistance_cancel_on_close(const Roads& roads);
// Starts the status watch and the lease watch of a started session, and makes the host side's
// end requests of the session take the scoped road.
void watch(const Roads& roads, const std::shared_ptr<Session>& session);

}  // namespace engine::assistance
