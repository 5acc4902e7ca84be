#pragma once
// The account client's secret store: named text items kept between runs (in the application,
// the system keychain). Values are secrets: callers wipe their copies when done.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace account {

// What a checked read found: the item's text, no such item, or a failure of the store with its
// description. The text is wiped when the result goes.
class [[nodiscard]] SecretRead {
  public:
    enum class State { present, absent, failed };

    static SecretRead present(std::string value) { return {State::present, std::move(value)}; }
    static SecretRead absent() { return {State::absent, {}}; }
    static SecretRead failed(std::string failure) { return {State::failed, std::move(failure)}; }

    SecretRead(const SecretRead&) = default;
    SecretRead(SecretRead&&) = default;
    SecretRead& operator=(const SecretRead&) = default;
    SecretRead& operator=(SecretRead&&) = default;
    ~SecretRead();

    State state() const { return state_; }
    // The item's text when present.
    const std::string& value() const { return text_; }
    // The store's description when failed.
    const std::string& failure() const { return text_; }

  private:
    SecretRead(State state, std::string text) : state_(state), text_(std::move(text)) {}

    State state_;
    std::string text_;
};

// Success, or the store's description of its failure.
struct [[nodiscard]] SecretWrite {
    std::optional<std::string> failure;
    bool ok() const { return !failure; }
};

class Secrets {
  public:
    virtual ~Secrets() = default;

    // The item's text; absent when there is none or the store failed.
    virtual std::optional<std::string> get(std::string_view name) = 0;
    // Tells a missing item from a failed read.
    virtual SecretRead get_checked(std::string_view name) = 0;
    // Creates or replaces the item.
    virtual SecretWrite set(std::string_view name, std::string_view value) = 0;
    // Deletes the item if there is one; failures are dropped.
    virtual void remove(std::string_view name) = 0;
};

// Wipes a secret text in place (its current buffer).
void wipe(std::string& text);

// Wipes the text it names when the scope ends.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { wipe(text); }
};

}  // namespace account
