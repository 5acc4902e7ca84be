#pragma once
// An in-memory secret store whose reads and writes can be made to fail.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "account/secrets.h"

namespace test_support {

class MemorySecrets final : public account::Secrets {
  public:
    std::map<std::string, std::string, std::less<>> items;
    std::optional<std::string> read_failure;
    std::optional<std::string> write_failure;
    int writes = 0;
    // Answers true for a write that is to fail (after write_failure is looked at).
    std::function<bool(std::string_view name, std::string_view value)> refuse_write;
    // Called before each read, which then sees what it changed.
    std::function<void(std::string_view name)> before_read;

    std::optional<std::string> get(std::string_view name) override {
        auto r = get_checked(name);
        if (r.state() != account::SecretRead::State::present) return std::nullopt;
        return r.value();
    }
    account::SecretRead get_checked(std::string_view name) override {
        if (before_read) before_read(name);
        if (read_failure) return account::SecretRead::failed(*read_failure);
        const auto it = items.find(name);
        if (it == items.end()) return account::SecretRead::absent();
        return account::SecretRead::present(it->second);
    }
    account::SecretWrite set(std::string_view name, std::string_view value) override {
        ++writes;
        if (write_failure) return {write_failure};
        if (refuse_write && refuse_write(name, value)) return {std::string("refused")};
        items.insert_or_assign(std::string(name), std::string(value));
        return {};
    }
    void remove(std::string_view name) override {
        const auto it = items.find(name);
        if (it != items.end()) items.erase(it);
    }
};

}  // namespace test_support
