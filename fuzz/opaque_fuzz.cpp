// The password exchange's wire messages on both sides. The first byte picks the message; the rest
// replaces it, or (for KE2 and KE3) is XORed onto the genuine one. Invariants: a side accepts
// exactly the messages that pass its stated checks, and a forged or altered KE2 or KE3 never
// yields a key. Randomness is reseeded per input, so every run is reproducible.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "account/opaque.h"
#include "account/opaque_ksf.h"
#include "account/opaque_server.h"
#include "account/oprf.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr char kPassword[] = "fuzzing password";
const uint8_t kCredentialId[] = {'u', '1'};

uint64_t g_counter = 0;

opaque::Suite suite() {
    opaque::Suite s;
    s.context = {'f', 'u', 'z', 'z'};
    s.stretch = opaque::identity_stretch;
    s.random = [](std::span<uint8_t> out) {
        uint8_t seed[randombytes_SEEDBYTES] = {};
        std::memcpy(seed, &g_counter, sizeof g_counter);
        ++g_counter;
        randombytes_buf_deterministic(out.data(), out.size(), seed);
        return true;
    };
    return s;
}

// One genuine exchange, the same for every input.
struct Genuine {
    opaque::server::Setup setup;
    std::array<uint8_t, opaque::kRecordBytes> record;
    opaque::Login login;
    opaque::server::Response response;
};

Genuine genuine(const opaque::Suite& s) {
    g_counter = 0;
    Genuine g{std::move(*opaque::server::make_setup(s)), {}, {}, {}};
    auto reg = opaque::register_start(kPassword, s);
    auto resp = opaque::server::registration_response(g.setup, reg->request, kCredentialId);
    g.record = *opaque::register_finish(std::move(*reg), kPassword, *resp, s);
    g.login = std::move(*opaque::login_start(kPassword, s));
    g.response =
        std::move(*opaque::server::login_respond(g.setup, g.record, kCredentialId, g.login.ke1, s));
    return g;
}

Bytes xored(std::span<const uint8_t> base, std::span<const uint8_t> delta) {
    Bytes out(base.begin(), base.end());
    for (size_t i = 0; i < delta.size(); ++i) out[i % out.size()] ^= delta[i];
    return out;
}

bool equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void client_ke2(Genuine& g, const opaque::Suite& s, std::span<const uint8_t> ke2) {
    const bool opened = opaque::login_finish(std::move(g.login), kPassword, ke2, s).has_value();
    CHECK(opened == equal(ke2, g.response.ke2));
}

void server_ke3(Genuine& g, const opaque::Suite& s, std::span<const uint8_t> delta) {
    auto ke3 = opaque::login_finish(std::move(g.login), kPassword, g.response.ke2, s);
    CHECK(ke3.has_value());
    const Bytes sent = xored(ke3->span(), delta);
    const bool accepted =
        opaque::server::login_finish(std::move(g.response.state), sent).has_value();
    CHECK(accepted == equal(sent, ke3->span()));
}

void server_ke1(Genuine& g, const opaque::Suite& s, std::span<const uint8_t> ke1) {
    const bool well_formed = ke1.size() == opaque::kKe1Bytes &&
                             oprf::valid_element(ke1.first(32)) &&
                             oprf::valid_element(ke1.subspan(64, 32));
    auto r = opaque::server::login_respond(g.setup, g.record, kCredentialId, ke1, s);
    CHECK(r.value.has_value() == well_formed);
    CHECK(r.value.has_value() || !r.error.empty());
}

void server_record(Genuine& g, const opaque::Suite& s, std::span<const uint8_t> record) {
    const bool well_formed =
        record.size() == opaque::kRecordBytes && oprf::valid_element(record.first(32));
    CHECK(opaque::server::valid_record(record) == well_formed);
    auto r = opaque::server::login_respond(g.setup, record, kCredentialId, g.login.ke1, s);
    CHECK(r.value.has_value() == well_formed);
    if (r && !equal(record, g.record)) {
        CHECK(!opaque::login_finish(std::move(g.login), kPassword, r->ke2, s));
    }
}

void client_registration(Genuine& g, const opaque::Suite& s, std::span<const uint8_t> response) {
    const bool well_formed = response.size() == opaque::kRegistrationResponseBytes &&
                             oprf::valid_element(response.first(32)) &&
                             oprf::valid_element(response.subspan(32, 32));
    auto reg = opaque::register_start(kPassword, s);
    CHECK(reg.value.has_value());
    auto record = opaque::register_finish(std::move(*reg), kPassword, response, s);
    CHECK(record.value.has_value() == well_formed);
    if (record) CHECK(opaque::server::valid_record(*record));
    (void)g;
}

void server_registration(Genuine& g, std::span<const uint8_t> request) {
    const bool well_formed =
        request.size() == opaque::kRegistrationRequestBytes && oprf::valid_element(request);
    auto r = opaque::server::registration_response(g.setup, request, kCredentialId);
    CHECK(r.value.has_value() == well_formed);
    if (r) CHECK(equal(std::span(*r).subspan(32), g.setup.public_key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const opaque::Suite s = suite();
    Genuine g = genuine(s);
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            client_ke2(g, s, rest);
            break;
        case 1:
            client_ke2(g, s, xored(g.response.ke2, rest));
            break;
        case 2:
            server_ke3(g, s, rest);
            break;
        case 3:
            server_ke1(g, s, rest);
            break;
        case 4:
            server_record(g, s, rest);
            break;
        case 5:
            client_registration(g, s, rest);
            break;
        default:
            server_registration(g, rest);
            break;
    }
    return 0;
}
