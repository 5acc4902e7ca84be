// The client's conversations about its own sign-in: confirming, refreshing and reading the account.
#include <mutex>

#include "account/client.h"

namespace account {

Result<Me, Failure> Client::who(uint64_t generation, const std::string& token) {
    auto reply = api_.call("GET", "/v1/me", token);
    if (!reply) return reply.error();
    auto me = read_me(reply.value());
    if (!me) return Failure(failure::kNetwork);
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    if (auto wrong = check_reported_account(me->id)) return *wrong;
    set_account(me->id);
    return std::move(*me);
}

Result<std::string, Failure> Client::token_at(uint64_t generation) {
    auto held = access_at(generation);
    if (!held) return held.error();
    if (held.value()) return std::move(*held.value());
    auto refreshed = refresh(generation);
    if (!refreshed) return refreshed.error();
    auto again = access_at(generation);
    if (!again) return again.error();
    if (!again.value()) return Failure(failure::kUnauthorized);
    return std::move(*again.value());
}

Result<std::optional<Me>, Failure> Client::refresh(uint64_t generation) {
    std::lock_guard serial(refresh_lock_);
    return refresh_step(generation);
}

Result<std::optional<Me>, Failure> Client::refresh_step(uint64_t generation) {
    auto held = access_at(generation);
    if (!held) return held.error();
    if (held.value()) {
        // As a rule a token an earlier caller's refresh stored while this one waited.
        auto confirmed = who(generation, *held.value());
        if (confirmed) return std::optional<Me>(std::move(confirmed).value());
        if (confirmed.error().code != failure::kUnauthorized) return confirmed.error();
        forget_access(*held.value(), generation);
    }
    std::optional<std::string> stored;
    {
        auto guard = book_generation_guard(generation);
        if (!guard) return guard.error();
        const SecretRead read = secrets_->get_checked(kRefreshTokenItem);
        // A keychain that cannot be read is not a refused sign-in: nothing may be deleted for it.
        if (read.state() == SecretRead::State::failed) return Failure(failure::kNetwork);
        if (read.state() == SecretRead::State::absent) return std::optional<Me>();
        stored = read.value();
    }
    nlohmann::json body = {{"refresh_token", *stored}};
    wipe(*stored);
    auto reply = api_.call("POST", "/v1/auth/refresh", std::nullopt, &body);
    wipe(body["refresh_token"].get_ref<std::string&>());
    std::optional<Tokens> tokens;
    std::optional<Failure> failed;
    if (!reply) {
        failed = reply.error();
    } else if (!(tokens = read_tokens(reply.value()))) {
        failed = Failure(failure::kNetwork);
    }
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();  // the identity changed meanwhile: the reply is dropped
    if (failed) {
        if (failed->code == failure::kUnauthorized) {
            secrets_->remove(kRefreshTokenItem);
            return std::optional<Me>();
        }
        return *failed;
    }
    if (auto wrong = check_reported_account(tokens->me.id)) return *wrong;
    auto kept = keep_tokens(std::move(*tokens));
    if (!kept) return kept.error();
    return std::optional<Me>(std::move(kept).value());
}

Result<std::optional<Me>, Failure> Client::me() {
    uint64_t generation = 0;
    std::optional<std::string> token;
    {
        std::lock_guard lock(identity_mutex_);
        if (auto busy = ensure_regular_identity()) return *busy;
        generation = generation_;
        token = access_token();
    }
    if (token) {
        auto confirmed = who(generation, *token);
        if (confirmed) return std::optional<Me>(std::move(confirmed).value());
        if (confirmed.error().code != failure::kUnauthorized) return confirmed.error();
        forget_access(*token, generation);
    }
    return refresh(generation);
}

void Client::sign_out() {
    std::optional<std::string> token = access_token();
    // Read before the forgetting deletes it: without a valid access token it is the only way to
    // end the service's session, which would otherwise outlive a keychain deletion that failed.
    std::optional<std::string> refresh_token;
    if (!token) {
        const SecretRead stored = secrets_->get_checked(kRefreshTokenItem);
        if (stored.state() == SecretRead::State::present) refresh_token = stored.value();
    }
    forget();
    // Signed out here first, so that a service out of reach cannot keep this device signed in.
    if (refresh_token) {
        nlohmann::json body = {{"refresh_token", *refresh_token}};
        wipe(*refresh_token);
        auto reply = api_.call("POST", "/v1/auth/refresh", std::nullopt, &body);
        wipe(body["refresh_token"].get_ref<std::string&>());
        // Nothing of the answer is kept: its access token serves the logout alone.
        if (reply) {
            if (auto tokens = read_tokens(reply.value())) token = tokens->access_token;
            for (const char* name : {"access_token", "refresh_token"})
                if (auto it = reply.value().find(name); it != reply.value().end() && it->is_string())
                    wipe(it->get_ref<std::string&>());
        }
    }
    if (token) (void)api_.call_empty("POST", "/v1/auth/logout", *token);
    if (token) wipe(*token);
}

}  // namespace account
