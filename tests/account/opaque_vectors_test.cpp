// The published OPAQUE-3DH vectors for ristretto255 with SHA-512: identity stretching, the
// context "OPAQUE-POC", without and with identities.
#include "account/opaque.h"
#include "account/opaque_server.h"
#include "opaque_test_support.h"

namespace {

using namespace opaque_test;

// Replays known exchanges byte for byte, with fixed inputs in place of random ones. The constants
// hold what both vectors share, and this struct holds what changes with the identities. The
// fixture builds the server setup and a suite that draws from a script; each test queues the
// values in the order the code will draw them, runs client and server steps in turn and compares
// each message as hex. A change in the order or number of draws therefore fails a test even if the
// two sides still agree with each other.
struct Vector {
    const char* name;
    const char* client_identity;  // nullptr: none
    const char* server_identity;
    const char* record;
    const char* ke2;
    const char* ke3;
    const char* session_key;
};

constexpr const char* kOprfSeed =
    "f433d0227b0b9dd54f7c4422b600e764e47fb503f1f9a0f0a47c6606b054a7fd"
    "c65347f1a08f277e22358bbabe26f823fca82c7848e9a75661f4ec5d5c1989ef";
constexpr const char* kCredentialId = "31323334";
constexpr const char* kPassword = "436f7272656374486f72736542617474657279537461706c65";
// Random values can be found again in the messages: this one is bytes 96 to 127 of the record, the
// masking nonce is bytes 32 to 63 of KE2, and the client nonce is bytes 32 to 63 of KE1. That
// helps to place a mismatch.
constexpr const char* kEnvelopeNonce =
    "ac13171b2f17bc2c74997f0fce1e1f35bec6b91fe2e12dbd323d23ba7a38dfec";
constexpr const char* kMaskingNonce =
    "38fe59af0df2c79f57b8780278f5ae47355fe1f817119041951c80f612fdfc6d";
constexpr const char* kServerPrivateKey =
    "47451a85372f8b3537e249d7b54188091fb18edde78094b43e2ba42b5eb89f0d";
constexpr const char* kServerPublicKey =
    "b2fe7af9f48cc502d016729d2fe25cdd433f2c4bc904660b2a382c9b79df1a78";
constexpr const char* kServerNonce =
    "71cd9960ecef2fe0d0f7494986fa3d8b2bb01963537e60efb13981e138e3d4a1";
constexpr const char* kClientNonce =
    "da7e07376d6d6f034cfa9bb537d11b8c6b4238c334333d1f0aebb380cae6a6cc";
constexpr const char* kClientKeyshareSeed =
    "82850a697b42a505f5b68fcdafce8c31f0af2b581f063cf1091933541936304b";
constexpr const char* kServerKeyshareSeed =
    "05a4f54206eef1ba2f615bc0aa285cb22f26d1153b5b40a1e85ff80da12f982f";
// Both blinds are scalars below the group order, little-endian, so reducing them after zero
// padding leaves them unchanged.
constexpr const char* kBlindRegistration =
    "76cfbfe758db884bebb33582331ba9f159720ca8784a2a070a265d9c2d6abe01";
constexpr const char* kBlindLogin =
    "6ecc102d2e7a7cf49617aad7bbe188556792d4acd60a1a8a8d2b65d4b0790308";

constexpr const char* kRegistrationRequest =
    "5059ff249eb1551b7ce4991f3336205bde44a105a032e747d21bf382e75f7a71";
// The evaluated element comes first, then the server public key, so the second half must equal
// kServerPublicKey.
constexpr const char* kRegistrationResponse =
    "7408a268083e03abc7097fc05b587834539065e86fb0c7b6342fcf5e01e5b019"
    "b2fe7af9f48cc502d016729d2fe25cdd433f2c4bc904660b2a382c9b79df1a78";
constexpr const char* kKe1 =
    "c4dedb0ba6ed5d965d6f250fbe554cd45cba5dfcce3ce836e4aee778aa3cd44d"
    "da7e07376d6d6f034cfa9bb537d11b8c6b4238c334333d1f0aebb380cae6a6cc"
    "6e29bee50701498605b2c085d7b241ca15ba5c32027dd21ba420b94ce60da326";
// One value serves both vectors because the export key depends on the stretched password output
// and the envelope nonce, not on the identities.
constexpr const char* kExportKey =
    "1ef15b4fa99e8a852412450ab78713aad30d21fa6966c9b8c9fb3262a970dc62"
    "950d4dd4ed62598229b1b72794fc0335199d9f7fcc6eaedde92cc04870e63f16";

// The identities enter the envelope's tag, so the records differ only in their last 64 bytes. In
// KE2 the masked tag (bytes 128 to 191) and the server MAC (256 to 319) differ, and the rest is
// equal. The mask itself is the same: the tag's first byte goes from 63 to dc in one vector and
// from 1a to a5 in the other, and both pairs XOR to bf.
constexpr Vector kVectors[] = {
    {"vector 1, no identities", nullptr, nullptr,
     "76a845464c68a5d2f7e442436bb1424953b17d3e2e289ccbaccafb57ac5c3675"
     "1ac5844383c7708077dea41cbefe2fa15724f449e535dd7dd562e66f5ecfb958"
     "64eadddec9db5874959905117dad40a4524111849799281fefe3c51fa82785c5"
     "ac13171b2f17bc2c74997f0fce1e1f35bec6b91fe2e12dbd323d23ba7a38dfec"
     "634b0f5b96109c198a8027da51854c35bee90d1e1c781806d07d49b76de6a28b"
     "8d9e9b6c93b9f8b64d16dddd9c5bfb5fea48ee8fd2f75012a8b308605cdd8ba5",
     "7e308140890bcde30cbcea28b01ea1ecfbd077cff62c4def8efa075aabcbb471"
     "38fe59af0df2c79f57b8780278f5ae47355fe1f817119041951c80f612fdfc6d"
     "d6ec60bcdb26dc455ddf3e718f1020490c192d70dfc7e403981179d8073d1146"
     "a4f9aa1ced4e4cd984c657eb3b54ced3848326f70331953d91b02535af44d9fe"
     "dc80188ca46743c52786e0382f95ad85c08f6afcd1ccfbff95e2bdeb015b166c"
     "6b20b92f832cc6df01e0b86a7efd92c1c804ff865781fa93f2f20b446c8371b6"
     "71cd9960ecef2fe0d0f7494986fa3d8b2bb01963537e60efb13981e138e3d4a1"
     "c4f62198a9d6fa9170c42c3c71f1971b29eb1d5d0bd733e40816c91f7912cc4a"
     "660c48dae03e57aaa38f3d0cffcfc21852ebc8b405d15bd6744945ba1a93438a"
     "162b6111699d98a16bb55b7bdddfe0fc5608b23da246e7bd73b47369169c5c90",
     "4455df4f810ac31a6748835888564b536e6da5d9944dfea9e34defb9575fe5e2"
     "661ef61d2ae3929bcf57e53d464113d364365eb7d1a57b629707ca48da18e442",
     "42afde6f5aca0cfa5c163763fbad55e73a41db6b41bc87b8e7b62214a8eedc67"
     "31fa3cb857d657ab9b3764b89a84e91ebcb4785166fbb02cedfcbdfda215b96f"},
    {"vector 2, identities alice and bob", "616c696365", "626f62",
     "76a845464c68a5d2f7e442436bb1424953b17d3e2e289ccbaccafb57ac5c3675"
     "1ac5844383c7708077dea41cbefe2fa15724f449e535dd7dd562e66f5ecfb958"
     "64eadddec9db5874959905117dad40a4524111849799281fefe3c51fa82785c5"
     "ac13171b2f17bc2c74997f0fce1e1f35bec6b91fe2e12dbd323d23ba7a38dfec"
     "1ac902dc5589e9a5f0de56ad685ea8486210ef41449cd4d8712828913c5d2b68"
     "0b2b3af4a26c765cff329bfb66d38ecf1d6cfa9e7a73c222c6efe0d9520f7d7c",
     "7e308140890bcde30cbcea28b01ea1ecfbd077cff62c4def8efa075aabcbb471"
     "38fe59af0df2c79f57b8780278f5ae47355fe1f817119041951c80f612fdfc6d"
     "d6ec60bcdb26dc455ddf3e718f1020490c192d70dfc7e403981179d8073d1146"
     "a4f9aa1ced4e4cd984c657eb3b54ced3848326f70331953d91b02535af44d9fe"
     "a502150b67fe36795dd8914f164e49f81c7688a38928372134b7dccd50e09f8f"
     "ed9518b7b2f94835b3c4fe4c8475e7513f20eb97ff0568a39caee3fd6251876f"
     "71cd9960ecef2fe0d0f7494986fa3d8b2bb01963537e60efb13981e138e3d4a1"
     "c4f62198a9d6fa9170c42c3c71f1971b29eb1d5d0bd733e40816c91f7912cc4a"
     "292371e7809a9031743e943fb3b56f51de903552fc91fba4e7419029951c3970"
     "b2e2f0a9dea218d22e9e4e0000855bb6421aa3610d6fc0f4033a6517030d4341",
     "7a026de1d6126905736c3f6d92463a08d209833eb793e46d0f7f15b3e0f62c76"
     "43763c02bbc6b8d3d15b63250cae98171e9260f1ffa789750f534ac11a0176d5",
     "ae7951123ab5befc27e62e63f52cf472d6236cb386c968cc47b7e34f866aa4bc"
     "7638356a73cfce92becf39d6a7d32a1861f12130e824241fe6cab34fbd471a57"},
};

class OpaqueVectors : public ::testing::TestWithParam<Vector> {
  protected:
    void SetUp() override {
        // The suite's random source shares the script's queue through a shared pointer, so values
        // pushed later by a test are seen by the suite made here.
        suite_ = test_suite(script_, "OPAQUE-POC");
        // With no identities the suite's fields stay as they are, and the protocol then uses the
        // public keys as identities.
        if (GetParam().client_identity) suite_.client_identity = hex(GetParam().client_identity);
        if (GetParam().server_identity) suite_.server_identity = hex(GetParam().server_identity);
        auto setup = opaque::server::setup_from(hex(kOprfSeed), hex(kServerPrivateKey));
        ASSERT_TRUE(setup) << setup.error;
        setup_ = std::move(*setup);
        // Only the seed and the private key were given, so this checks the derived public key
        // before any message depends on it.
        ASSERT_EQ(to_hex(setup_.public_key), kServerPublicKey);
    }

    const Bytes password_ = hex(kPassword);
    // A view into password_, so password_ must be declared first: members are initialised in
    // declaration order.
    const std::string_view pw_{reinterpret_cast<const char*>(password_.data()), password_.size()};
    const Bytes credential_id_ = hex(kCredentialId);
    Script script_;
    opaque::Suite suite_;
    opaque::server::Setup setup_;
};

TEST_P(OpaqueVectors, Registration) {
    script_.push_scalar(hex(kBlindRegistration));
    auto reg = opaque::register_start(pw_, suite_);
    ASSERT_TRUE(reg) << reg.error;
    EXPECT_EQ(to_hex(reg->request), kRegistrationRequest);

    auto response = opaque::server::registration_response(setup_, reg->request, credential_id_);
    ASSERT_TRUE(response) << response.error;
    EXPECT_EQ(to_hex(*response), kRegistrationResponse);

    // register_start draws only the blind, and the envelope nonce is drawn at the finish. The
    // nonce is 32 bytes where a scalar draw asks for 64, so taking them in the wrong order fails
    // the draw.
    script_.push(hex(kEnvelopeNonce));
    auto result = opaque::register_finish_keys(std::move(*reg), pw_, *response, suite_);
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(to_hex(result->record), GetParam().record);
    EXPECT_EQ(to_hex(result->export_key.span()), kExportKey);
    EXPECT_TRUE(opaque::server::valid_record(result->record));
    EXPECT_TRUE(script_.used_up());
}

TEST_P(OpaqueVectors, Login) {
    script_.push_scalar(hex(kBlindLogin));
    // The client nonce and the key share seed are both 32 bytes, so the script cannot notice if
    // they are swapped; the comparison with kKe1 does.
    script_.push(hex(kClientNonce));
    script_.push(hex(kClientKeyshareSeed));
    auto login = opaque::login_start(pw_, suite_);
    ASSERT_TRUE(login) << login.error;
    EXPECT_EQ(to_hex(login->ke1), kKe1);

    // The server draws in this order: masking nonce, server nonce, key share seed. All three have
    // the same length, so only the KE2 comparison guards the order.
    script_.push(hex(kMaskingNonce));
    script_.push(hex(kServerNonce));
    script_.push(hex(kServerKeyshareSeed));
    // The record is taken from the vector and not from the Registration test, so each test can run
    // and fail on its own.
    auto response = opaque::server::login_respond(setup_, hex(GetParam().record), credential_id_,
                                                  login->ke1, suite_);
    ASSERT_TRUE(response) << response.error;
    EXPECT_EQ(to_hex(response->ke2), GetParam().ke2);

    auto keys = opaque::login_finish_keys(std::move(*login), pw_, response->ke2, suite_);
    ASSERT_TRUE(keys);
    EXPECT_EQ(to_hex(keys->ke3.span()), GetParam().ke3);
    EXPECT_EQ(to_hex(keys->session_key.span()), GetParam().session_key);
    EXPECT_EQ(to_hex(keys->export_key.span()), kExportKey);

    auto server_key = opaque::server::login_finish(std::move(response->state), keys->ke3.span());
    ASSERT_TRUE(server_key);
    EXPECT_EQ(to_hex(server_key->span()), GetParam().session_key);
    // Leftover values would mean that a step drew less randomness than the vectors prescribe.
    EXPECT_TRUE(script_.used_up());
}

INSTANTIATE_TEST_SUITE_P(Ristretto255Sha512, OpaqueVectors, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<Vector>& p) {
                             // GoogleTest needs unique test names made of letters, digits and
                             // underscores, so the vector's own name, with its spaces and comma,
                             // cannot serve. A further vector would need another rule here, since
                             // this one yields just two names.
                             return std::string(p.param.client_identity ? "Identities"
                                                                        : "NoIdentities");
                         });

}  // namespace
