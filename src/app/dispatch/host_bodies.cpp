// The host commands' bodies over the engine binding's host options and lists.
#include "app/dispatch/host_bodies.h"

#include "account/secrets.h"
#include "engine/native/host_lists.h"
#include "engine/native/host_options.h"
#include "engine/native/host_start.h"

namespace app::dispatch {
namespace {

// The password change of a running host, waited for on the blocking pool; a step that dies
// answers "password-apply-failed".
boost::asio::awaitable<Result> change_password(Call& call,
                                               std::optional<engine::SecretText> password) {
    // Keeps hold of the host across the wait below, since shared is only a reference into what
    // this holds. Without a host the command ends here with the engine's error.
    auto held = engine::with_host(call.engine());
    if (!held) co_return engine::Error{held.error()};
    engine::HostShared& shared = *held.value();
    // Read before the change starts, so that password_changed gets the count from before this
    // command's own change.
    const uint64_t before = shared.password_changes.load();
    std::optional<std::string> failed;
    try {
        // The references point into this coroutine's frame, which stays suspended until the job
        // has ended. An empty optional is passed on as no password.
        failed = co_await call.blocking([&shared, &password] {
            return shared.change_password(
                password ? std::optional<std::string_view>(password->text()) : std::nullopt);
        });
    } catch (...) {
        // Turned into a failure text rather than a return, so that password_changed below runs
        // after a thrown step as well.
        failed = std::string("password-apply-failed");
    }
    co_return done(engine::password_changed(shared, before, std::move(failed)));
}

}  // namespace

boost::asio::awaitable<Result> engine_set_accept(Call call) {
    // The member pointer picks which switch of the host is set; the agents' switch below goes
    // through the same engine call.
    co_return done(engine::engine_set_switch(call.engine(), &engine::HostInner::accept_requests,
                                             call.args().flag("on")));
}

boost::asio::awaitable<Result> engine_set_allow_agents(Call call) {
    co_return done(engine::engine_set_switch(call.engine(), &engine::HostInner::allow_agents,
                                             call.args().flag("on")));
}

boost::asio::awaitable<Result> engine_set_address_mode(Call call) {
    co_return done(engine::engine_set_address_mode(call.engine(), call.args().text("mode")));
}

boost::asio::awaitable<Result> engine_set_unattended(Call call) {
    // A reference to the argument's own string, not a copy, so the wipe below clears the text held
    // by the call. The SecretText has to be built before the wipe, or it would be built from wiped
    // text.
    std::string& given = call.args().text("password");
    std::optional<engine::SecretText> password(std::in_place, given);
    account::wipe(given);
    // Checked before the host is looked up, so an unacceptable password is refused with its own
    // reason even when no host is available.
    if (auto refused = engine::unattended_refusal(password->text()))
        co_return engine::Error{*refused};
    co_return co_await change_password(call, std::move(password));
}

boost::asio::awaitable<Result> engine_clear_unattended(Call call) {
    // No password stands for removing it; the rest of the path is the same as for setting one.
    co_return co_await change_password(call, std::nullopt);
}

boost::asio::awaitable<Result> engine_returning(Call call) {
    co_return engine::engine_returning(call.engine());
}

boost::asio::awaitable<Result> engine_revoke_returning(Call call) {
    co_return done(engine::engine_revoke_returning(call.engine(), call.args().text("id")));
}

boost::asio::awaitable<Result> engine_blocked(Call call) {
    co_return engine::engine_blocked(call.engine());
}

boost::asio::awaitable<Result> engine_unblock(Call call) {
    co_return done(engine::engine_unblock(call.engine(), call.args().text("id")));
}

boost::asio::awaitable<Result> engine_set_blocks(Call call) {
    // The entries are read in full and the owner is checked before set_blocks runs, so a refusal
    // of either leaves the list as it was. With both wrong, the entries' error is the one
    // reported.
    auto entries = engine::read_block_entries(call.name(), call.args().array("entries"));
    if (!entries) co_return engine::Error{entries.error()};
    if (auto refused = engine::check_book_owner(call.binding(), call.args().opt_text("owner")))
        co_return engine::Error{*refused};
    co_return done(engine::set_blocks(call.binding(), std::move(entries).value()));
}

boost::asio::awaitable<Result> engine_blocks_export(Call call) {
    // The same owner check as for setting the list, made before any of it is read out.
    if (auto refused = engine::check_book_owner(call.binding(), call.args().opt_text("owner")))
        co_return engine::Error{*refused};
    co_return engine::export_blocks(call.binding());
}

}  // namespace app::dispatch
