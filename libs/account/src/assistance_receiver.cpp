// The receiver's proof and its calls to the service. Every request carries the proof of the
// receiver's own ephemeral key and never a token.
#include "account/assistance_receiver.h"

#include <sodium.h>

#include "account/b64_field.h"

namespace account::assistance {
namespace {

using nlohmann::ordered_json;

// The reply body read as a record; "network" when it does not read. The body is wiped either way.
template <typename T>
Result<T, Failure> read_reply(Result<Response, Failure> sent) {
    // A failure to send is passed on as it came, while a reply that arrived but does not read
    // becomes "network" and its read error is dropped.
    if (!sent) return sent.error();
    std::string& body = sent.value().body;
    auto record = T::read(body);
    // Stands before the test of the record, so that a body that did not read is wiped too.
    sodium_memzero(body.data(), body.size());
    if (!record) return Failure(failure::kNetwork);
    return std::move(record).value();
}

// The id goes into the path without escaping. This relies on create, which stores a record only
// after its id has passed uuid().
std::string path_of(const Created& created, std::string_view tail = {}) {
    return "/v1/assistance/" + created.id + std::string(tail);
}

}  // namespace

// The first half of the setup, for a signature made elsewhere: it returns the receiver with the
// exact bytes to sign, and ReceiverProof::finish takes both back together with the signature.
Result<ReceiverProof, Failure> Receiver::prepare_proof(const Setup& setup) {
    if (!valid_name_platform(setup.name, setup.platform)) return Failure(failure::kBadRequest);
    // The checked origin is used both for the Api and in the signed message, so requests go to the
    // service that the proof names.
    auto base = assistance::origin(setup.base_url);
    if (!base) return base.error();
    auto api = std::make_unique<Api>(base.value(), DeviceKeys::ephemeral(), setup.version, setup.options);
    std::unique_ptr<Receiver> receiver(new Receiver(std::move(api), base.value(), setup));
    // Both secrets must be drawn before the message is built, because it contains their hashes.
    // Drawn later, they would not match the proof.
    randombytes_buf(receiver->discovery_secret_.data(), receiver->discovery_secret_.size());
    randombytes_buf(receiver->report_cap_.data(), receiver->report_cap_.size());
    // The thumbprint of the ephemeral key made above ties the signed message to the key this
    // receiver uses for its requests.
    const std::string jkt = receiver->api_->keys().thumbprint();
    auto message = receiver_message({receiver->origin_, jkt, receiver->authority_nonce_, receiver->host_key_,
                                     sha256(receiver->discovery_secret_), sha256(receiver->report_cap_),
                                     receiver->name_, receiver->platform_});
    return ReceiverProof{std::move(receiver), std::move(message)};
}

// Does both halves in one call. Whatever error the signer gives is replaced by "native-proof"; a
// signature that is returned but wrong is refused by finish.
Result<std::shared_ptr<Receiver>, Failure> Receiver::prepare(const Setup& setup, const Signer& sign) {
    auto proof = prepare_proof(setup);
    if (!proof) return proof.error();
    auto signature = sign(proof.value().message);
    if (!signature) return Failure("native-proof");
    return ReceiverProof::finish(std::move(proof).value(), signature.value());
}

Result<std::shared_ptr<Receiver>, Failure> ReceiverProof::finish(ReceiverProof proof, const Signature& signature) {
    // A proof that has been moved from has no receiver left, and the next line would dereference
    // it.
    if (!proof.receiver) return bad();
    // Proves that the signer holds the key in host_key_. On refusal the proof is destroyed
    // together with its receiver, whose destructor wipes the secrets.
    if (auto refused = verify(proof.receiver->host_key_, proof.message, signature)) return *refused;
    proof.receiver->signature_ = signature;
    return std::shared_ptr<Receiver>(std::move(proof.receiver));
}

// setup.clock must not be null, as it is dereferenced here. The two secrets and the signature are
// not set here; prepare_proof and finish supply them.
Receiver::Receiver(std::unique_ptr<Api> api, std::string origin, const Setup& setup)
    : api_(std::move(api)),
      origin_(std::move(origin)),
      name_(setup.name),
      platform_(setup.platform),
      clock_(*setup.clock),
      authority_nonce_(setup.authority_nonce),
      host_key_(setup.host_key) {}

Receiver::~Receiver() {
    sodium_memzero(discovery_secret_.data(), discovery_secret_.size());
    sodium_memzero(report_cap_.data(), report_cap_.size());
}

// Copies the record under the lock, so callers work on their own copy and hold no lock while a
// request is under way.
std::optional<Created> Receiver::created_copy() const {
    std::lock_guard lock(created_mutex_);
    return created_;
}

Result<Created, Failure> Receiver::created() const {
    auto created = created_copy();
    if (!created) return Failure(failure::kNotFound);
    return *created;
}

// A value means refusal and nullopt means the facts fit. Only the id, the nonce and the host key
// are compared, as these are what the receiver knows by itself; the claim and helper members are
// not judged.
std::optional<Failure> Receiver::check_claim(const ClaimFacts& facts) const {
    auto created = created_copy();
    if (!created) return Failure(failure::kNotFound);
    if (facts.id != created->id || facts.authority_nonce != authority_nonce_ || facts.host_key != host_key_)
        return bad();
    return std::nullopt;
}

// Builds the request without sending it. The report id is drawn here once, so handing the same
// request to report again repeats the same id.
Result<ReportRequest, Failure> Receiver::prepare_report(const ClaimFacts& facts, std::string_view claimed,
                                                        std::string details) const {
    if (auto refused = check_claim(facts)) return *refused;
    if (details.size() > kMaxReportBytes) return Failure(failure::kBadRequest);
    std::array<uint8_t, 16> id{};
    randombytes_buf(id.data(), id.size());
    // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become 10. For example, ff turns into 4f in the first and bf in the
    // second.
    id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);
    id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);
    const std::string digits = hex(id);
    ReportRequest request;
    request.id = facts.id;
    request.claim_id = facts.claim_id;
    // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
    request.report_id = digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
                        digits.substr(16, 4) + "-" + digits.substr(20);
    request.details = std::move(details);
    // Lets report recognize a request that was prepared by another receiver.
    request.authority_nonce = authority_nonce_;
    request.claimed = std::string(claimed);
    return request;
}

// Once a record is held, further calls return it without a request. After end the call fails even
// if a record is held, since that test comes first.
Result<Created, Failure> Receiver::create() {
    if (ended()) return Failure(failure::kExpired);
    if (auto held = created_copy()) return *held;
    ordered_json body;
    body["authority_nonce"] = hex(authority_nonce_);
    body["host_key"] = hex(host_key_);
    std::string secret = hex(discovery_secret_);
    body["discovery_secret"] = secret;
    // The body has its own copy of the text, so this one can go at once; the other is needed until
    // the request has been sent.
    sodium_memzero(secret.data(), secret.size());
    // Only the hash of the cap is sent now; the cap itself goes out with a report.
    body["report_hash"] = hex(sha256(report_cap_));
    body["name"] = name_;
    body["platform"] = platform_;
    body["proof"] = api::b64(signature_);
    auto reply = read_reply<Created>(api_->send("POST", "/v1/assistance", std::nullopt, &body));
    // Comes before the test of the reply, so the copy in the body is also wiped when the request
    // failed.
    sodium_memzero(body["discovery_secret"].get_ref<std::string&>().data(), 64);
    if (!reply) return reply.error();
    const Created& got = reply.value();
    // The clock is read after the reply, so the time spent on the request counts against the
    // expiry.
    auto current = now(clock_);
    if (!current) return current.error();
    // The id must be a UUID because path_of builds later paths from it. The expiry may lie at most
    // kMaxAheadS beyond the clock.
    if (!uuid(got.id) || !valid_code(got.code) || !before(current.value(), got.expires_at) ||
        static_cast<uint64_t>(got.expires_at) > current.value() + kMaxAheadS)
        return bad();
    // The lock is taken only now and not during the request. Two calls may thus both reach the
    // service, but both return the record stored first.
    std::lock_guard lock(created_mutex_);
    if (!created_) created_ = got;  // a create that raced this one keeps its record
    return *created_;
}

// The list is taken whole or not at all: a single entry with a bad id, a wrong length or an id
// that does not match its key refuses all of it.
Result<std::vector<NetworkKey>, Failure> Receiver::network_keys() {
    auto reply = read_reply<Keys>(api_->send("GET", "/v1/network/keys", std::nullopt));
    if (!reply) return reply.error();
    const auto& list = reply.value().keys;
    if (!list || list->empty() || list->size() > kMaxNetworkKeys) return bad();
    std::vector<NetworkKey> keys;
    for (const Ca& ca : *list) {
        auto id = unhex8(ca.kid);
        // The length has to be tested before the copy below, which writes as many bytes as the
        // reply holds.
        if (!id || ca.public_key.size() != 32) return bad();
        NetworkKey key;
        key.id = id.value();
        std::copy(ca.public_key.begin(), ca.public_key.end(), key.public_key.begin());
        const Key32 digest = sha256(key.public_key);
        // The id must be the start of the key's SHA-256, the same rule that verify_admission
        // applies when it picks a key.
        if (!std::equal(key.id.begin(), key.id.end(), digest.begin())) return bad();
        keys.push_back(key);
    }
    return keys;
}

// Accepts a status only if it repeats what this receiver holds and sent: id, nonce, host key,
// expiry, name and platform. The state and the claim must then agree with each other.
Result<Status, Failure> Receiver::judge(const StatusWire& w, const Created& created) const {
    auto nonce = unhex32(w.authority_nonce);
    auto host = unhex32(w.host_key);
    if (w.id != created.id || !nonce || nonce.value() != authority_nonce_ || !host || host.value() != host_key_ ||
        w.expires_at != created.expires_at || w.name != name_ || w.platform != platform_)
        return bad();
    static constexpr std::string_view kStates[] = {"pending", "claimed", "approved", "ended", "expired"};
    // The list is closed, so a state unknown here is refused and not passed on to the caller.
    if (std::find(std::begin(kStates), std::end(kStates), w.state) == std::end(kStates)) return bad();
    Status status;
    status.state = w.state;
    // The claim id decides whether there is a claim. If it is present, the helper's ids, jkt,
    // email and viewer key must all be good, and the state cannot be "pending".
    if (!w.claim_id.empty()) {
        auto viewer = unhex32(w.viewer_key);
        if (!uuid(w.claim_id) || !uuid(w.helper_account) || !uuid(w.helper_session) || w.helper_jkt.empty() ||
            w.helper_jkt.size() > kMaxJktBytes || w.helper_email.empty() || w.helper_email.size() > kMaxEmailBytes ||
            w.helper_device_name.size() > kMaxDeviceNameBytes || w.state == "pending" || !viewer)
            return bad();
        // Filled by position. The nonce and host key come from the receiver's own members, which
        // the test above found equal to those of the reply.
        status.claim = ClaimFacts{w.id,
                                  w.claim_id,
                                  w.helper_account,
                                  w.helper_session,
                                  w.helper_jkt,
                                  w.helper_email,
                                  w.helper_device_name,
                                  w.helper_account_age_days,
                                  authority_nonce_,
                                  host_key_,
                                  viewer.value()};
    } else if (w.state == "claimed" || w.state == "approved" || !w.viewer_key.empty() ||
               !w.helper_account.empty() || !w.helper_session.empty() || !w.helper_jkt.empty() ||
               !w.helper_email.empty()) {
        // Without a claim id only "pending", "ended" and "expired" make sense, and none of the
        // helper's ids, jkt, email or viewer key may be filled in.
        return bad();
    }
    // For these three times, zero or a negative number counts as not set and leaves the member of
    // the status empty.
    if (w.report_until && *w.report_until > 0) status.report_until = w.report_until;
    if (w.approved_at > 0) status.approved_at = w.approved_at;
    if (w.ended_at > 0) status.ended_at = w.ended_at;
    return status;
}

// Does not test ended(), so the status can still be read after end has been called.
Result<Status, Failure> Receiver::poll() {
    auto created = created_copy();
    if (!created) return Failure(failure::kNotFound);
    auto reply = read_reply<StatusWire>(api_->send("GET", path_of(*created), std::nullopt));
    if (!reply) return reply.error();
    return judge(reply.value(), *created);
}

std::optional<Failure> Receiver::ready(const ClaimFacts& facts) {
    if (ended()) return Failure(failure::kExpired);
    if (auto refused = check_claim(facts)) return refused;
    // check_claim has just found a record, and nothing in this class's functions clears it, so the
    // copy can be dereferenced without a test.
    const Created created = *created_copy();
    const ordered_json body = {{"claim_id", facts.claim_id}};
    auto reply = read_reply<ReadyWire>(api_->send("POST", path_of(created, "/ready"), std::nullopt, &body));
    if (!reply) return reply.error();
    auto flag = ReadyWire::validate(std::move(reply).value(), facts.id, facts.claim_id, created.expires_at, clock_);
    if (!flag) return flag.error();
    // A well-formed reply that says "not ready" is also a failure, so nullopt means that the
    // service confirmed this very claim.
    if (!flag.value()) return bad();
    return std::nullopt;
}

std::optional<Failure> Receiver::heartbeat() {
    if (ended()) return Failure(failure::kExpired);
    auto created = created_copy();
    if (!created) return Failure(failure::kNotFound);
    return api_->call_empty("POST", path_of(*created, "/heartbeat"), std::nullopt);
}

// The reply is only read here. Before it is relied on it has to go through verify_admission, with
// the keys from network_keys.
Result<AdmissionWire, Failure> Receiver::approve(const ClaimFacts& facts) {
    if (ended()) return Failure(failure::kExpired);
    if (auto refused = check_claim(facts)) return *refused;
    const Created created = *created_copy();
    const ordered_json body = {{"claim_id", facts.claim_id}};
    return read_reply<AdmissionWire>(api_->send("POST", path_of(created, "/approve"), std::nullopt, &body));
}

// There is no test of ended(), so a report can still be sent after the help is over.
Result<ReportAck, Failure> Receiver::report(const ReportRequest& request) {
    auto created = created_copy();
    if (!created) return Failure(failure::kNotFound);
    if (request.id != created->id || request.authority_nonce != authority_nonce_) return bad();
    ordered_json body;
    body["claim_id"] = request.claim_id;
    body["report_id"] = request.report_id;
    body["report_cap"] = hex(report_cap_);
    body["claimed"] = request.claimed;
    body["details"] = request.details;
    auto reply = read_reply<ReportAck>(api_->send("POST", path_of(*created, "/report"), std::nullopt, &body));
    auto& cap = body["report_cap"].get_ref<std::string&>();
    // The cap is wiped from the body before the reply is judged, so this happens on failure as
    // well.
    sodium_memzero(cap.data(), cap.size());
    if (!reply) return reply.error();
    const ReportAck& ack = reply.value();
    // The acknowledgement must name the same claim and report and carry a positive storage time;
    // otherwise it does not count as stored.
    if (ack.claim_id != request.claim_id || ack.report_id != request.report_id || ack.stored_at <= 0) return bad();
    return reply;
}

std::optional<Failure> Receiver::end() {
    // Set before anything that can fail: create, ready, heartbeat and approve refuse from here on,
    // even if no record exists or the DELETE does not get through. Calls already past their own
    // test are not stopped.
    ended_.store(true);
    auto created = created_copy();
    if (!created) return Failure(failure::kNotFound);
    return api_->call_empty("DELETE", path_of(*created), std::nullopt);
}

}  // namespace account::assistance
