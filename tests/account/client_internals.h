#pragma once
// The tests' way into the account client's sign-in commit, which the QR sign-in finish makes with
// its lock held: an offline client signed in, with or without the address-book key.
#include "account/client.h"

namespace account {

class ClientInternals {
  public:
    static Result<Me, Failure> keep(Client& client, uint64_t expected, Tokens tokens,
                                    const BookBinding* binding) {
        std::lock_guard lock(client.identity_mutex_);
        return client.keep_identity_locked(expected, client.generation_, std::move(tokens),
                                           binding);
    }
};

}  // namespace account

namespace test_support {

// A token set for the account, its access token valid for 900 s.
inline account::Tokens tokens_for(const std::string& id) {
    const nlohmann::json me = {
        {"id", id}, {"email", "e"}, {"name", "n"}, {"initials", "N"}, {"address_book", "locked"}};
    return std::move(*account::read_tokens(
        {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 900u}, {"me", me}}));
}

// Signs the client in to the account at its current generation, caching key as the book key
// when given.
inline bool sign_in_offline(account::Client& client, const std::string& id,
                            const std::optional<account::crypto::Key>& key) {
    account::BookBinding binding{key.value_or(account::crypto::Key{}), 0};
    return account::ClientInternals::keep(client, client.book_generation(), tokens_for(id),
                                          key ? &binding : nullptr)
        .ok();
}

}  // namespace test_support
