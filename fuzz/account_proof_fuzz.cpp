// The account service's reading of request proofs. Invariants: a genuine proof passes exactly
// for its own request, any other text fails without crashing, and a proof that passes names the
// signing key's thumbprint as the client computes it.
#include <sodium.h>

#include <cstdint>
#include <string>

#include "account/device_keys.h"
#include "dpop.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const account::DeviceKeys keys = [] {
        std::array<uint8_t, account::DeviceKeys::kStoredBytes> secret{};
        secret[0] = 1;
        return account::DeviceKeys(secret);
    }();
    const std::string url = "http://127.0.0.1:1/v1/me";
    const std::string token = "tok";
    constexpr uint64_t now = 1'700'000'000;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const acctsvc::ProofExpect expect{"GET", url, token, now};

    const auto claims = acctsvc::verify_proof(text, expect);
    if (claims) CHECK(!claims.value().thumbprint.empty() && !claims.value().jti.empty());

    // The genuine proof for the fuzzer's jti and iat offset.
    std::array<uint8_t, 16> jti{};
    std::copy_n(data, std::min<size_t>(size, 16), jti.begin());
    const uint64_t skew = size > 16 ? data[16] : 0;
    const std::string proof = keys.proof_at("GET", url, token, now - skew, jti);
    const auto genuine = acctsvc::verify_proof(proof, expect);
    CHECK(genuine.ok() == (skew <= acctsvc::kProofPastS));
    if (genuine) CHECK(genuine.value().thumbprint == keys.thumbprint());
    CHECK(!acctsvc::verify_proof(proof, {"POST", url, token, now}));
    CHECK(!acctsvc::verify_proof(proof, {"GET", url, std::nullopt, now}));
    return 0;
}
