#pragma once
// A text that is a secret (a password, a pair secret): every copy is overwritten when it goes, and a
// move leaves nothing behind in the moved-from buffer.
#include <sodium.h>

#include <string>
#include <string_view>

namespace base {

class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    // Copies, then wipes the source: a short string's move would leave its bytes in place.
    SecretText(SecretText&& other) noexcept : text_(other.text_) { other.wipe(); }
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            wipe();
            text_ = other.text_;
        }
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = other.text_;
            other.wipe();
        }
        return *this;
    }
    ~SecretText() { wipe(); }

    const std::string& text() const { return text_; }
    // A C string of the text, or null when a NUL inside would cut it short.
    const char* c_str_or_null() const {
        return text_.find('\0') == std::string::npos ? text_.c_str() : nullptr;
    }
    bool operator==(const SecretText& other) const { return text_ == other.text_; }

  private:
    void wipe() noexcept {
        sodium_memzero(text_.data(), text_.size());
        text_.clear();
    }
    std::string text_;
};

}  // namespace base
