#pragma once
// The close of a view under one owner: taken out of the open (or retired) views, its endpoint
// closed at once, then freed on the main thread; a view the native side will not free yet is
// parked in the retired views for a later close. Callers wait for the outcome for at most 10 s.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/native/result.h"
#include "engine/native/services.h"
#include "engine/native/state.h"

namespace engine::assistance {

inline constexpr std::string_view kCloseFailed = "native-view-close-failed";
inline constexpr std::string_view kCloseUnavailable = "native-view-close-unavailable";
inline constexpr std::string_view kClosePending = "native-view-close-pending";
inline constexpr uint64_t kCloseWaitUs = 10'000'000;

// One close in progress, shared by the closing views, the main-thread job and every waiter.
class ViewClose {
  public:
    ViewClose(std::string view_id, View view)
        : id(std::move(view_id)),
          shared(view.shared),
          attempt(view.shared ? view.shared->attempt : nullptr),
          slot_(std::move(view)) {}

    const std::string id;
    const std::shared_ptr<ViewShared> shared;
    const std::shared_ptr<attempt::Attempt> attempt;

    // The outcome within the timer's us: none while still pending, else none or the close's
    // error text.
    std::optional<std::optional<std::string>> wait(const base::Timer& timer, uint64_t us);

    // zn_ep_close on the held view's endpoint.
    void close_endpoint();
    // On the main thread: frees the held view (parked on a refusal); nothing once settled.
    void finish(Engine& engine);
    // Parks the held view as unavailable; nothing once settled.
    void reject(Engine& engine);

  private:
    void settle(std::optional<std::string> error);

    std::mutex owner_;  // "native owner"
    std::optional<View> slot_;
    std::mutex outcome_mutex_;
    std::condition_variable settled_;
    bool done_ = false;
    std::optional<std::string> error_;
};

// Starts (or joins) the close of the view with this id. With an attempt, only a view of that
// attempt; exact, only the view whose record is shared. Null when no such view is open, closing
// or retired.
std::shared_ptr<ViewClose> begin_view_close(Binding& binding, const std::string& id,
                                            const std::shared_ptr<attempt::Attempt>& attempt,
                                            bool exact, const std::shared_ptr<ViewShared>& shared);

// Closes the view and waits up to 10 s: none (also when there is no such view), the close's
// error text, or "native-view-close-pending".
std::optional<std::string> close_view_id(Binding& binding, const std::string& id,
                                         const std::shared_ptr<attempt::Attempt>& attempt);

}  // namespace engine::assistance
