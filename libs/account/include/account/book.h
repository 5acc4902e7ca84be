#pragma once
// The end-to-end encrypted address book as the account client sees it: the wire records of the
// book and its keys, the book's state for this device, and what a load answers. The service keeps
// a version and a sealed blob; the book key never leaves a device unwrapped.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/crypto.h"
#include "account/failure.h"

namespace account::book {

// The largest sealed book the service keeps.
inline constexpr size_t kMaxBlobBytes = 1u << 20;

// Reply of GET "/v1/keys": this device's standing with the service.
struct Keys {
    std::string status;  // "active" when the service counts the device as active for the book
    bool recovery = false;
    std::optional<std::vector<uint8_t>> device_key;  // the book key wrapped for this device
};

// The book key wrapped for a device, or under a recovery key.
struct Wrapped {
    std::vector<uint8_t> wrapped_key;
};

// The sealed book; in a PUT, "version" is the version the writer expects to replace.
struct BookBody {
    int64_t version = 0;
    std::vector<uint8_t> blob;
};

// Reply of PUT "/v1/address-book": the version now stored.
struct Saved {
    int64_t version = 0;
};

// Body of the unlock with a recovery key: the book key wrapped for this device, and the check.
struct RecoveryBody {
    std::vector<uint8_t> wrapped_key;
    std::array<uint8_t, 32> check{};
};

// Readers skip unknown members; byte members must be canonical padded base64, versions integers
// within the signed 64-bit range. None when the value is not the record. A member repeated in the
// text is refused by the strict text reader before these run.
std::optional<Keys> read_keys(const nlohmann::json& value);
std::optional<Wrapped> read_wrapped(const nlohmann::json& value);
std::optional<BookBody> read_book_body(const nlohmann::json& value);
std::optional<Saved> read_saved(const nlohmann::json& value);
std::optional<RecoveryBody> read_recovery_body(const nlohmann::json& value);

nlohmann::json to_json(const Keys& keys);
nlohmann::json to_json(const Wrapped& wrapped);
nlohmann::json to_json(const BookBody& body);
nlohmann::json to_json(const Saved& saved);
nlohmann::json to_json(const RecoveryBody& body);

// The book's state for this device, as the interface receives it.
struct Status {
    enum class State { setup, locked, unlocked };
    State state = State::setup;
    std::string code;  // the device code, only when locked
    bool recovery = false;

    bool operator==(const Status&) const = default;
};

// {"state": "setup"}, {"state": "locked", "code", "recovery"} or {"state": "unlocked", "recovery"}.
void to_json(nlohmann::json& out, const Status& status);

// What the load and save procedures work with: the book key, its account and the generation.
struct Context {
    crypto::Key key;
    std::string account;
    uint64_t generation = 0;
};

// A loaded book: its version and the interface's document (null before the first save).
struct Loaded {
    int64_t version = 0;
    nlohmann::json book;
};

// {"version", "book"}.
void to_json(nlohmann::json& out, const Loaded& loaded);

// Any error of the book's own checks: "damaged", the error itself dropped.
template <typename E>
Failure damaged(const E&) {
    return Failure(failure::kDamaged);
}

}  // namespace account::book
