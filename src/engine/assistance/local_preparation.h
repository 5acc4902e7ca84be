#pragma once
// What exists of an assistance before its session does: the temporary identity, the local name and
// the guest folder. The start makes it and moves the identity into the new session; a failed start
// or an end releases it.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "account/state.h"

namespace engine::assistance {

using EndIdentity =
    std::function<std::optional<std::string>(const account::TemporaryAccountIdentityHandle&)>;

class LocalPreparation {
  public:
    LocalPreparation(std::string local_name, std::string folder)
        : local_name_(std::move(local_name)), folder_(std::move(folder)) {}

    const std::string& local_name() const { return local_name_; }
    const std::string& folder() const { return folder_; }

    void hold_identity(account::TemporaryAccountIdentityHandle handle) {
        std::lock_guard hold(mutex_);
        identity_ = std::move(handle);
    }
    // The identity, moved out (into the new session).
    std::optional<account::TemporaryAccountIdentityHandle> take_identity() {
        std::lock_guard hold(mutex_);
        return std::exchange(identity_, std::nullopt);
    }
    // Ends the held identity; on failure the handle stays and the error is answered.
    std::optional<std::string> end_identity(const EndIdentity& end) {
        std::lock_guard hold(mutex_);
        if (!identity_) return std::nullopt;
        if (auto failed = end(*identity_)) return failed;
        identity_.reset();
        return std::nullopt;
    }

  private:
    const std::string local_name_;
    const std::string folder_;
    std::mutex mutex_;  // "local identity"
    std::optional<account::TemporaryAccountIdentityHandle> identity_;
};

}  // namespace engine::assistance
