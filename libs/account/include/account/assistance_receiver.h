#pragma once
// The receiver of remote help: one per assistance, held by std::shared_ptr among the tasks of its
// session. It speaks to the service with a key pair of its own, made for this assistance only, and
// never with an account's token. Its secrets (the discovery secret, the report capability) live
// only here and are wiped when it goes.
//
// After end() has been called, create, ready, heartbeat and approve answer "expired" without a
// request; status reads and reports still go out.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/api.h"
#include "account/assistance.h"

namespace account::assistance {

// The service's view of the assistance, checked against the receiver's own values.
struct Status {
    std::string state;
    std::optional<ClaimFacts> claim;
    std::optional<int64_t> report_until;
    std::optional<int64_t> approved_at;
    std::optional<int64_t> ended_at;
};

// A report prepared against a claim; sent by Receiver::report.
struct ReportRequest {
    std::string id;
    std::string claim_id;
    std::string report_id;
    std::string details;
    Key32 authority_nonce{};
    std::string claimed;  // "" for none
};

class Receiver;

// A receiver whose proof is still to be signed.
struct ReceiverProof {
    std::unique_ptr<Receiver> receiver;
    std::vector<uint8_t> message;
    // Verifies the signature over the message with the host key and keeps it; "damaged" otherwise.
    static Result<std::shared_ptr<Receiver>, Failure> finish(ReceiverProof proof, const Signature& signature);
};

class Receiver {
  public:
    struct Setup {
        std::string_view base_url;
        std::string_view version;
        Key32 authority_nonce{};
        Key32 host_key{};
        std::string_view name;
        std::string_view platform;
        const base::Clock* clock = &base::SystemClock::instance();
        ApiOptions options{};
    };
    // "bad-request" for a name or platform out of rule, the origin's "damaged".
    static Result<ReceiverProof, Failure> prepare_proof(const Setup& setup);
    // prepare_proof, signed by the temporary identity ("native-proof" when it cannot sign).
    static Result<std::shared_ptr<Receiver>, Failure> prepare(const Setup& setup, const Signer& sign);

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    const std::string& origin() const { return origin_; }
    const Key32& host_key() const { return host_key_; }
    const Key32& authority_nonce() const { return authority_nonce_; }
    // What the temporary host admits the claimed helper's viewer with.
    const Key32& discovery_secret() const { return discovery_secret_; }
    bool ended() const { return ended_.load(); }

    // The created assistance; "not-found" before create succeeded.
    Result<Created, Failure> created() const;
    // "not-found" before create; "damaged" unless the facts name this assistance and receiver.
    std::optional<Failure> check_claim(const ClaimFacts& facts) const;
    // "bad-request" for details over 2000 bytes; a fresh report id every time.
    Result<ReportRequest, Failure> prepare_report(const ClaimFacts& facts, std::string_view claimed,
                                                  std::string details) const;

    // Service calls; each blocks the calling thread.
    Result<Created, Failure> create();
    Result<std::vector<NetworkKey>, Failure> network_keys();
    Result<Status, Failure> poll();
    std::optional<Failure> ready(const ClaimFacts& facts);
    std::optional<Failure> heartbeat();
    Result<AdmissionWire, Failure> approve(const ClaimFacts& facts);
    Result<ReportAck, Failure> report(const ReportRequest& request);
    std::optional<Failure> end();

  private:
    friend struct ReceiverProof;
    Receiver(std::unique_ptr<Api> api, std::string origin, const Setup& setup);
    std::optional<Created> created_copy() const;
    // The status reply checked against this receiver ("damaged" for any mismatch).
    Result<Status, Failure> judge(const StatusWire& wire, const Created& created) const;

    std::unique_ptr<Api> api_;
    std::string origin_;
    std::string name_;
    std::string platform_;
    const base::Clock& clock_;
    Key32 authority_nonce_{};
    Key32 host_key_{};
    Key32 discovery_secret_{};
    Key32 report_cap_{};
    Signature signature_{};
    mutable std::mutex created_mutex_;
    std::optional<Created> created_;
    std::atomic<bool> ended_{false};
};

}  // namespace account::assistance
