#pragma once
// A keychain in memory whose every operation can be made to fail, to throw, or to wait at a gate
// until the test opens it (a keychain prompt the user has not answered yet).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "base/base64.h"

namespace test_support {

class FakeAccess final : public account::keychain::SecretAccess {
  public:
    std::map<std::string, std::string, std::less<>> items;
    std::optional<std::string> fail_reads, fail_writes, fail_removes;
    bool locked = false;
    bool throws = false;
    int calls = 0;

    account::SecretRead read(std::string_view name) override {
        std::unique_lock hold(mutex_);
        pass_gate(hold);
        ++calls;
        if (throws) throw std::runtime_error("broken");
        if (locked) return account::SecretRead::failed("the keychain is locked");
        if (fail_reads) return account::SecretRead::failed(*fail_reads);
        const auto it = items.find(name);
        return it == items.end() ? account::SecretRead::absent()
                                 : account::SecretRead::present(it->second);
    }
    account::SecretWrite write(std::string_view name, std::string_view value) override {
        std::unique_lock hold(mutex_);
        pass_gate(hold);
        ++calls;
        if (locked) return {"the keychain is locked"};
        if (fail_writes) return {fail_writes};
        items.insert_or_assign(std::string(name), std::string(value));
        return {};
    }
    account::SecretWrite remove(std::string_view name) override {
        std::unique_lock hold(mutex_);
        ++calls;
        if (fail_removes) return {fail_removes};
        const auto it = items.find(name);
        if (it != items.end()) items.erase(it);
        return {};
    }

    // Every failure switch off again: a keychain that recovered.
    void heal() {
        fail_reads.reset();
        fail_writes.reset();
        fail_removes.reset();
        locked = false;
        throws = false;
    }

    // From now on reads and writes wait at the gate until open_gate.
    void close_gate() {
        std::lock_guard hold(mutex_);
        gate_closed_ = true;
    }
    void open_gate() {
        {
            std::lock_guard hold(mutex_);
            gate_closed_ = false;
        }
        changed_.notify_all();
    }
    // Waits until some call waits at the gate; false after a generous limit.
    bool await_waiter() {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return waiting_ > 0; });
    }

  private:
    void pass_gate(std::unique_lock<std::mutex>& hold) {
        if (!gate_closed_) return;
        ++waiting_;
        changed_.notify_all();
        changed_.wait(hold, [&] { return !gate_closed_; });
        --waiting_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool gate_closed_ = false;
    int waiting_ = 0;
};

// A keychain holding a signed-in account: a refresh token and valid device keys.
inline std::shared_ptr<FakeAccess> stored_account() {
    auto access = std::make_shared<FakeAccess>();
    access->items["account-refresh-token"] = "r";
    access->items["device-keys"] = base::to_base64(std::vector<uint8_t>(64, 7));
    return access;
}

}  // namespace test_support
