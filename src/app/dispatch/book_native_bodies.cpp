// book_viewer_key and book_own_host_binding: the address-book commands that reach this computer's
// engine.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatch/account_frame.h"
#include "app/dispatch/arg_text.h"
#include "app/dispatch/book_bodies.h"
#include "app/shell/app_handle.h"
#include "base/hex.h"
#include "engine/access_facts.h"
#include "engine/grants.h"
#include "engine/native/host_start.h"
#include "engine/native/host_status.h"
#include "engine/native/host_system.h"
#include "engine/own_host_binding.h"
#include "zn/zn.h"

namespace app::dispatch {

using account::Client;
using account::Failure;
using nlohmann::json;

namespace {

using None = std::monostate;

// Reads two things about this computer for the signed-in account: the viewer's public key from its
// identity file, and the record that binds the account to the local host. Both commands run inside
// the account command frame and check the owner text again before handing out what they read, so
// an account change during the disk or engine work ends in a failure reply. The binding also runs
// under the engine's host lock, and its floors must have passed bad_floor, because floor_of reads
// a number without checking its type.
json failed(const char* code) { return account::reply::fail(Failure(code)); }

// The viewer's public key from {data}/engine/viewer/identity.key, read without making the folder
// or the file: the 64 hex digits, null without a file, or the failure.
json viewer_key(const shell::Folder& data) {
    if (!data.ok()) return failed(account::failure::kNetwork);
    const std::string folder = data.path + "/engine/viewer";
    // c_str() ends at the first NUL, so a path holding one would silently name a different folder.
    if (folder.find('\0') != std::string::npos) return failed(account::failure::kNetwork);
    std::array<uint8_t, 32> key{};
    const int found = zn_identity_public_existing(folder.c_str(), key.data());
    // 1 means there is no file and is a normal answer; it must be told apart before any other
    // nonzero value is reported as damaged.
    if (found == 1) return json(nullptr);
    if (found != 0) return failed(account::failure::kDamaged);
    return json(base::to_hex(key));
}

// "access_floors": an object of host keys to whole numbers 0..2^64-1, or none; the member that is
// not one, else none.
std::optional<std::string> bad_floor(const json* floors) {
    if (floors == nullptr) return std::nullopt;
    // The JSON parser stores 5 as unsigned, which passes. It stores -1 as signed, so the sign test
    // catches it, and 2^64 as a floating-point number, which fails the integer test.
    for (const auto& [host, floor] : floors->items())
        if (!floor.is_number_integer() || (!floor.is_number_unsigned() && floor.get<int64_t>() < 0))
            return host;
    return std::nullopt;
}

// A host without a floor gets 0, the same as when no floors were given at all.
uint64_t floor_of(const json& floors, const std::string& host_key) {
    if (!floors.is_object()) return 0;
    const auto found = floors.find(host_key);
    return found == floors.end() ? 0 : found->get<uint64_t>();
}

// The binding step, under the engine's host lock for its whole run: the client's identity lock
// and the host record's locks are taken inside it, never the other way round.
json bind(Client& client, engine::HostShared& host, const std::string& owner, const json& floors) {
    const std::string* host_key = host.host_key.get();
    // Without a host key there is nothing to bind, which is a successful null and not a failure.
    if (host_key == nullptr) return account::reply::success({{"binding", nullptr}});
    // The lock taken on the inner state lasts for this statement only, so it is not held while
    // own_host_binding works with the client.
    const size_t valid = engine::owner_binding::valid_pair_secrets(host.inner.lock()->pairs);
    auto entry = engine::owner_binding::own_host_binding(client, owner, host.folder, valid, *host_key);
    if (!entry) return account::reply::fail(entry.error());
    // Stored before the checks below, so the host keeps this binding even when the reply turns out
    // to be a failure.
    host.inner.lock()->owner_binding = entry.value();
    if (host.addressing_checked()) return failed(account::failure::kNetwork);
    auto facts = engine::access_facts::snapshot(host, entry.value().account_id,
                                                floor_of(floors, *host_key));
    // The owner may have changed while the binding and the facts were gathered; the secret goes
    // into the record only after this check.
    if (auto stale = client.check_book_owner(owner)) return account::reply::fail(*stale);
    engine::OwnHostBinding record;
    record.account_id = entry.value().account_id;
    record.host_key = entry.value().host_key;
    record.secret = entry.value().secret;
    record.name = engine::computer_name();
    record.platform = "linux";
    record.incoming_mode = host.inner.lock()->unattended_password ? "unattended" : "on-request";
    // Facts that failed or are absent leave the field unset; the binding is still answered.
    if (facts && facts.value()) record.access_facts = engine::grants::to_json(*facts.value());
    return account::reply::success({{"binding", engine::to_json(record)}});
}

}  // namespace

boost::asio::awaitable<Result> book_viewer_key(Call call) {
    const std::string owner = call.args().text("owner");
    const shell::AppHandle& app = call.app();
    const account_frame::Flow flow = [&](Client& client) {
        // The step does nothing with the key it is handed: only the owner preparation and its
        // possible failure matter here.
        auto ready = client.prepare_native_book_owner<None>(
            owner, [](const account::crypto::Key&, const std::string&) {
                return account::Result<None, account::StepError>(None{});
            });
        if (!ready) return account::reply::fail(ready.error());
        json key = viewer_key(app.folders().data);
        // viewer_key gives a string or null when it succeeds, so an object can only be a ready
        // failure reply.
        if (key.is_object()) return key;  // the failure
        if (auto stale = client.check_book_owner(owner)) return account::reply::fail(*stale);
        return account::reply::success({{"client_key", std::move(key)}});
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> book_own_host_binding(Call call) {
    const std::string owner = call.args().text("owner");
    const json* given = call.args().opt_object("access_floors");
    // Checked before the account frame is entered, so a bad floor rejects the call as an argument
    // error naming the offending value.
    if (auto bad = bad_floor(given))
        co_return call.bad_arg("access_floors",
                               mismatch((*given)[*bad], "a whole number from 0 to 2^64-1"));
    const json floors = given ? *given : json(nullptr);
    engine::Engine& engine = call.engine();
    const account_frame::Flow flow = [&](Client& client) -> json {
        std::optional<json> answer;
        auto ran = engine::with_host(engine, [&](engine::HostShared& host) -> engine::Result<json> {
            answer = bind(client, host, owner, floors);
            return json(nullptr);
        });
        // Set only if with_host ran the step. When it is empty the step never ran, and the error
        // says why.
        if (answer) return std::move(*answer);
        if (ran.error() == engine::kHostNotStarted) return account::reply::success({{"binding", nullptr}});
        // Remote help holds the host: the account's own commands wait for it to end.
        return json(ran.error());
    };
    auto answered = co_await account_frame::run(call, flow);
    // Replies are objects, so a bare string can only be the engine error passed out of the flow.
    // It becomes an Error here and rejects the page's call instead of resolving it.
    if (answered && answered.value().is_string())
        co_return engine::Error{answered.value().get<std::string>()};
    co_return answered;
}

}  // namespace app::dispatch
