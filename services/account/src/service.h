#pragma once
// The account service's request handling, free of sockets: the driver hands each HTTP request
// in with the time, and sends back the reply. Every request must carry a valid proof; a refused
// proof is answered with the problem type "invalid-proof", never "unauthorized", since a client
// drops its sign-in on "unauthorized".
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/opaque_server.h"
#include "account/qr_book.h"
#include "live_marks.h"
#include "event_hub.h"
#include "store.h"
#include "totp.h"

namespace acctsvc {

// The largest request body the service reads: a sealed book of the largest size in base64, with
// room to spare.
inline constexpr size_t kMaxBodyBytes = 2u << 20;

struct HttpRequest {
    std::string method;
    std::string path;  // without the query
    std::string query;  // without the "?"
    std::optional<std::string> dpop;
    std::optional<std::string> authorization;
    std::string body;
    std::string ip;  // the peer's address, as the security log shows it
};

struct HttpReply {
    int status = 200;
    std::string body;  // JSON, or empty for 204
    std::string content_type = "application/json";
    // A stream of the account's change events to send as the body; the reply's body is empty.
    std::shared_ptr<EventStream> events = nullptr;
};

struct ServiceConfig {
    std::string public_base;  // the URL clients use, without a trailing "/"
    uint64_t access_lifetime_s = 900;
    uint64_t refresh_lifetime_s = 30 * 24 * 3600;
    // Delivers the e-mail confirmation code of a sign-up (the local service has no mail).
    std::function<void(const std::string& email, const std::string& code)> mail;
    // Every new account enrols an authenticator: a sign-up cannot be finished without one.
    bool require_totp = false;
};

class Service {
  public:
    // Loads or creates the OPAQUE setup in the store; none with a message when that fails.
    static std::unique_ptr<Service> make(Store& store, ServiceConfig config, std::string& error);

    // Thread-safe: requests are handled one at a time.
    HttpReply handle(const HttpRequest& request, uint64_t now_s);

    // The open event streams; the driver ends them when it stops.
    EventHub& events() { return events_; }

    // The public half of the key that signs network and host tickets: made on first use and kept
    // in the store. None when the store fails.
    std::optional<std::array<uint8_t, 32>> ticket_public_key();

  private:
    Service(Store& store, ServiceConfig config, opaque::server::Setup setup)
        : store_(store), config_(std::move(config)), setup_(std::move(setup)) {}

    struct Caller {  // who proved the request, and with which account when a token came along
        std::string thumbprint;
        std::optional<TokenRow> token;
        std::string token_text;
        std::string param;  // the path segment a route's "*" stands for
        std::string query;
        std::string ip;
    };
    using Route = HttpReply (Service::*)(const Caller&, const nlohmann::json&, uint64_t);

    HttpReply signup_start(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply signup_record(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply signup_verify(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply signup_finish(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply signup_totp(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply signup_resend(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply reset_start(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply reset_verify(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply reset_finish(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply totp_setup(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply totp_confirm(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply totp_disable_start(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply totp_disable_finish(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply delete_start(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply delete_finish(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply security_log(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply notifications(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply feedback(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply login_start(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply login_finish(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply login_verify(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply refresh(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply logout(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply me(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply keys_get(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply keys_device_put(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply book_get(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply book_put(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply recovery_get(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply recovery_put(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply recovery_unlock(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply events_get(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply devices_get(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply device_approve(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply device_deny(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply device_remove(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply live_put(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply live_delete(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply live_get(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply picture_put(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply picture_get(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply picture_delete(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply network_keys(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply session_ticket(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply session_report(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply abuse(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply presence_ticket(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply qr_start(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply qr_status(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply qr_cancel(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply qr_inspect(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply qr_confirm(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply qr_finish(const Caller&, const nlohmann::json&, uint64_t);
    // Answered without a proof: a device asks before it holds anything.
    static HttpReply qr_capabilities();
    static HttpReply assistance_capabilities();
    HttpReply assistance_create(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_status(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_ready(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_heartbeat(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_approve(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_report(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_end(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_inspect(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_claim(const Caller&, const nlohmann::json&, uint64_t);
    HttpReply assistance_helper_ready(const Caller&, const nlohmann::json&, uint64_t);
    // The assistance of the path as its receiver (the key that made it) sees it; none otherwise.
    std::optional<nlohmann::json> own_assistance(const Caller& caller);
    bool keep_assistance(const nlohmann::json& record, uint64_t now_s);
    // The helper session of the caller's sign-in; none when the store fails.
    std::optional<std::string> helper_session_of(const Caller& caller);
    std::optional<nlohmann::json> qr_request(const std::string& challenge);
    std::optional<nlohmann::json> own_qr(const Caller& caller);
    bool keep_qr(const std::string& challenge, const nlohmann::json& record, uint64_t now_s);
    std::optional<DeviceRow> approver_device(const Caller& caller, uint64_t now_s);
    static bool proof_names_request(const account::qr_book::Proof& proof, const nlohmann::json& record);

    // The token set for an account on this device's key, as "/v1/auth/refresh" and the sign-ins answer.
    HttpReply issue_tokens(const std::string& account_id, const std::string& thumbprint, uint64_t now_s);
    // The account as the device with this thumbprint sees it.
    std::optional<nlohmann::json> me_of(const std::string& account_id,
                                        const std::string& thumbprint);
    // "setup" while no device of the account holds the book key, "unlocked" when this one does,
    // else "locked"; none when the store failed.
    std::optional<std::string> book_state(const std::string& account_id,
                                          const std::string& thumbprint);

    // Tells the account's event streams that its devices changed.
    void devices_changed(const std::string& account_id);
    void book_changed(const std::string& account_id, int64_t version);
    nlohmann::json live_marks_of(const Caller& caller, uint64_t now_s);
    void live_changed(const Caller& caller, const nlohmann::json& before, uint64_t now_s);

    // The password exchange of a signed-in account's confirmation (kind names the flow): its
    // pending id and KE2, kept with the expected client MAC.
    HttpReply password_challenge(const Caller& caller, const nlohmann::json& body, const char* kind,
                                 nlohmann::json reply, uint64_t now_s);
    // Whether ke3 is the client MAC the pending step expects.
    static bool ke3_opens(const Pending& pending, const std::vector<uint8_t>& ke3);
    // The authenticator's say on a request that carries "code" or "backup_code": none when it
    // passes (also when the account has no authenticator on), else the problem reply. An accepted
    // code is spent: its step, or the backup code.
    std::optional<HttpReply> second_factor(const std::string& account_id, const nlohmann::json& body,
                                           uint64_t now_s);
    // Checks a code against the account's authenticator row, enabled or waiting; counts it when wrong.
    std::optional<HttpReply> check_code(const std::string& account_id, const std::string& code, uint64_t now_s);
    // Ten fresh backup codes for the account (their hashes kept); none when the store failed.
    std::optional<std::vector<std::string>> new_backup_codes(const std::string& account_id);
    // An entry in the account's security log, and a notification of the same kind for the kinds
    // the account's devices show (`notified`).
    void log_event(const std::string& account_id, const std::string& kind, const Caller& caller,
                   const std::string& device, uint64_t now_s);
    // Logs a sign-in ("login") of the caller's device, and a waiting device ("device-pending"),
    // and tells the account's streams.
    void signed_in(const std::string& account_id, const Caller& caller, const std::string& device,
                   uint64_t now_s);
    // The caller device's name (empty when unknown).
    std::string device_name(const std::string& account_id, const Caller& caller);

    // Loads or makes the ticket key; the caller holds mutex_.
    bool ticket_key_locked();

    Store& store_;
    ServiceConfig config_;
    opaque::server::Setup setup_;
    std::mutex mutex_;
    LiveMarks live_;
    totp::Limiter limiter_;
    totp::Limiter password_limiter_;  // wrong passwords, per account, as wrong codes are
    // Codes of remote help that named no live assistance, per account.
    totp::Limiter code_misses_{10, 600};
    EventHub events_{EventHub::Limits{}};
    std::optional<std::array<uint8_t, 64>> ticket_sk_;  // libsodium's Ed25519 secret key
};

// The "device" member of a sign-in: name, platform and a 32-byte wrap key.
std::optional<Device> device_of(const nlohmann::json& body);

// A problem reply: {"type": type} with the status.
HttpReply problem_reply(int status, const std::string& type);
// A problem reply with further members: problem holds "type" and them.
HttpReply problem_reply_with(int status, const nlohmann::json& problem);
// 200 with the value as compact JSON.
HttpReply json_reply(const nlohmann::json& value);
// 204, no body.
HttpReply empty_reply();

}  // namespace acctsvc
