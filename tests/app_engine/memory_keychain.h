/*
 * Answers keychain reads, writes and removals from a map under one mutex, so threads can share an
 * instance and its items vanish with it. Reads ignore the failure setting.
 */
#pragma once
// A keychain kept in memory, for the binding's tests and benchmarks.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "account/keychain.h"

namespace apptest {

// The keychain's items in memory; `failure` makes every write and removal fail.
class MemoryKeychain final : public account::keychain::SecretAccess {
  public:
    account::SecretRead read(std::string_view name) override {
        std::lock_guard hold(mutex_);
        const auto it = items_.find(std::string(name));
        return it == items_.end() ? account::SecretRead::absent()
                                  : account::SecretRead::present(it->second);
    }
    account::SecretWrite write(std::string_view name, std::string_view value) override {
        std::lock_guard hold(mutex_);
        // Checked before the map is touched, so a failed write leaves the earlier value readable.
        if (failure) return {*failure};
        items_[std::string(name)] = std::string(value);
        return {};
    }
    account::SecretWrite remove(std::string_view name) override {
        std::lock_guard hold(mutex_);
        if (failure) return {*failure};
        // Erasing an absent name does nothing and still reports success.
        items_.erase(std::string(name));
        return {};
    }
    std::optional<std::string> item(const std::string& name) {
        std::lock_guard hold(mutex_);
        const auto it = items_.find(name);
        return it == items_.end() ? std::nullopt : std::optional(it->second);
    }

    // Assigned directly, without the mutex, so change it only while no other thread is writing or
    // removing.
    std::optional<std::string> failure;

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

}  // namespace apptest
