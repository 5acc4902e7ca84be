// Session tickets and the keys that sign them: GET "/v1/network/keys" and POST "/v1/sessions".
// One Ed25519 key signs both the network tickets the rendezvous service checks and the host
// tickets hosts check; its key id is the first 8 bytes of SHA-256 of its public key.
#include <sodium.h>

#include <algorithm>

#include "base/base64.h"
#include "base/hex.h"
#include "engine/host_ticket.h"
#include "service.h"
#include "service_util.h"
#include "ticket.h"

namespace acctsvc {
namespace {

using nlohmann::json;
namespace ht = engine::host_ticket;

// Name of the settings row that holds the 64 raw secret-key bytes; under another name
// ticket_key_locked would find nothing and store a fresh key.
constexpr const char* kTicketKeySetting = "ticket-signing-key";
// Seconds added to now_s for the expiry of both tickets, so the two from one request lapse
// together.
constexpr uint64_t kTicketLifetimeS = 300;

// libsodium's 64-byte Ed25519 secret key carries its public half, so the public key is taken from
// sk and needs no storage of its own.
std::array<uint8_t, 32> public_of(const std::array<uint8_t, 64>& sk) {
    std::array<uint8_t, 32> pk{};
    crypto_sign_ed25519_sk_to_pk(pk.data(), sk.data());
    return pk;
}

// Strict parse: digits only, no sign or space, and nullopt for empty text. Twenty characters is
// the length of UINT64_MAX, 18446744073709551615.
std::optional<uint64_t> decimal_u64(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so v never wraps. With v = 1844674407370955161 a last digit of
        // 5 passes, while 6 lowers the bound to 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

struct TicketAsk {
    uint64_t host_id = 0;
    std::optional<std::array<uint8_t, 32>> dev_pk;
    bool agent = false;
};

// nullopt means a malformed request. The optional members may be left out, but one that is present
// with the wrong type, null included, fails the whole request.
std::optional<TicketAsk> ask_of(const json& body) {
    TicketAsk ask;
    const auto host = util::string_member(body, "host_id");
    const auto id = host ? decimal_u64(*host) : std::nullopt;
    if (!id) return std::nullopt;
    ask.host_id = *id;
    if (const auto it = body.find("dev_pk"); it != body.end()) {
        std::array<uint8_t, 32> key{};
        if (!it->is_string() || !base::from_hex_into(it->get<std::string>(), key))
            return std::nullopt;
        ask.dev_pk = key;
    }
    if (const auto it = body.find("agent"); it != body.end()) {
        if (!it->is_boolean()) return std::nullopt;
        ask.agent = it->get<bool>();
    }
    return ask;
}

}  // namespace

// Loads or creates the signing key on first use and keeps it in ticket_sk_. The caller must
// already hold mutex_.
bool Service::ticket_key_locked() {
    if (ticket_sk_) return true;
    std::array<uint8_t, 64> sk{};
    if (auto stored = store_.setting(kTicketKeySetting); stored && stored->size() == sk.size()) {
        std::copy(stored->begin(), stored->end(), sk.begin());
        sodium_memzero(stored->data(), stored->size());
    } else {
        std::array<uint8_t, 32> pk{};
        crypto_sign_keypair(pk.data(), sk.data());
        // Stored before it is adopted: if the write fails ticket_sk_ stays empty, so no ticket is
        // signed with a key that a restart would lose.
        if (!store_.put_setting(kTicketKeySetting, {sk.begin(), sk.end()})) return false;
    }
    ticket_sk_ = sk;
    sodium_memzero(sk.data(), sk.size());
    return true;
}

// Takes mutex_ itself, so it is for callers outside handle, which already holds that lock while a
// route runs.
std::optional<std::array<uint8_t, 32>> Service::ticket_public_key() {
    std::lock_guard lock(mutex_);
    if (!ticket_key_locked()) return std::nullopt;
    return public_of(*ticket_sk_);
}

HttpReply Service::network_keys(const Caller&, const json&, uint64_t) {
    if (!ticket_key_locked()) return problem_reply(500, "internal");
    const auto pk = public_of(*ticket_sk_);
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, pk.data(), pk.size());
    json key = {{"kid", base::to_hex(std::span<const uint8_t>(digest, 8))},
                {"public_key", base::to_base64(pk)}};
    return json_reply(json{{"keys", json::array({key})}});
}

// The network ticket is always made; the host ticket needs the viewer's key, so it is added only
// when dev_pk was sent.
HttpReply Service::session_ticket(const Caller& caller, const json& body, uint64_t now_s) {
    const auto ask = ask_of(body);
    if (!ask) return problem_reply(400, "bad-request");
    if (!ticket_key_locked()) return problem_reply(500, "internal");
    const std::string& account = caller.token->account_id;
    const std::string session_id = util::random_hex(16);
    if (!store_.put_session(session_id, account, static_cast<int64_t>(now_s)))
        return problem_reply(500, "internal");

    rendezvous::Ticket net;
    // An expiry in whole seconds: at now_s = 1000 the ticket runs to 1300.
    net.expires_s = now_s + kTicketLifetimeS;
    net.host_id = ask->host_id;
    if (ask->dev_pk) net.viewer_key = *ask->dev_pk;
    net.flags = rendezvous::kTicketForLookup;
    json reply = {{"session_id", session_id},
                  {"net_ticket", base::to_base64(rendezvous::make_ticket(net, *ticket_sk_))}};
    if (ask->dev_pk) {
        const int64_t created =
            store_.account_created(account).value_or(static_cast<int64_t>(now_s));
        // Whole days since sign-up, rounded down: 200000 seconds give 2. A creation time that is
        // missing or lies in the future gives 0.
        const int64_t days = std::max<int64_t>(0, static_cast<int64_t>(now_s) - created) / 86400;
        ht::Fields f;
        f.kid = ht::key_id(public_of(*ticket_sk_));
        randombytes_buf(f.nonce.data(), f.nonce.size());
        f.host_id = ask->host_id;
        f.viewer_pk = *ask->dev_pk;
        // Gives 3 when the request set agent and 2 otherwise.
        f.flags = static_cast<uint8_t>(2 | (ask->agent ? 1 : 0));
        // Capped before narrowing, since a plain cast of 65536 days would wrap to 0.
        f.age_days = static_cast<uint16_t>(std::min<int64_t>(days, UINT16_MAX));
        f.name = account;
        // The validity bounds are 32-bit in this ticket, so both are capped at UINT32_MAX instead
        // of wrapping.
        f.not_before = static_cast<uint32_t>(std::min<uint64_t>(now_s, UINT32_MAX));
        f.not_after =
            static_cast<uint32_t>(std::min<uint64_t>(now_s + kTicketLifetimeS, UINT32_MAX));
        const auto host_ticket = ht::make(f, *ticket_sk_);
        // Kept by its hash, so that an abuse report can name only a ticket issued here.
        if (!store_.put_host_ticket(util::digest_hex(host_ticket), session_id))
            return problem_reply(500, "internal");
        reply["host_ticket"] = base::to_base64(host_ticket);
    }
    reply["relay_ok"] = true;
    reply["relays"] = json::array();
    return json_reply(reply);
}

}  // namespace acctsvc
