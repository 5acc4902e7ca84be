// The exchange end to end: the production suite's round trip, and every way a message from the
// wire or a mismatched setting must end the exchange without a key.
#include <sodium.h>

#include "account/opaque.h"
#include "account/opaque_server.h"
#include "opaque_test_support.h"

namespace {

using namespace opaque_test;

// Runs the password exchange between the client and server halves in one process. Registration
// goes from register_start through registration_response to register_finish, which yields the
// record; a login goes from login_start through login_respond to the client's finish, whose KE3
// the server's login_finish checks before it gives out the session key. The fixture enrolls one
// password with a cheap stretch, and its tests then alter a message, a setting or a stored value
// and expect no result. The finish calls take their state by move, so each attempt needs a fresh
// one.
constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kCredentialId = "account-17";

bool all_zero(std::span<const uint8_t> s) {
    return sodium_is_zero(s.data(), s.size()) == 1;
}

// Registers kPassword under kCredentialId with the given suite.
std::array<uint8_t, opaque::kRecordBytes> enroll(const opaque::server::Setup& setup,
                                                 const opaque::Suite& suite) {
    // Failures are reported with EXPECT_ here because the ASSERT_ macros return without a value
    // and so cannot be used in a function that returns one.
    auto reg = opaque::register_start(kPassword, suite);
    EXPECT_TRUE(reg) << reg.error;
    auto response = opaque::server::registration_response(setup, reg->request, text(kCredentialId));
    EXPECT_TRUE(response) << response.error;
    auto record = opaque::register_finish(std::move(*reg), kPassword, *response, suite);
    EXPECT_TRUE(record) << record.error;
    return record.value.value_or(std::array<uint8_t, opaque::kRecordBytes>{});
}

TEST(OpaqueProduction, RightPasswordAgreesWrongPasswordGetsNothing) {
    const auto& suite = opaque::production_suite();
    auto setup = opaque::server::make_setup();
    ASSERT_TRUE(setup) << setup.error;
    const auto record = enroll(*setup, suite);

    // No suite is passed to login_start or login_respond in this test, while login_finish_keys
    // gets the production suite. Both sides reach the same key only if the defaults fit that
    // suite.
    auto login = opaque::login_start(kPassword);
    ASSERT_TRUE(login) << login.error;
    auto response = opaque::server::login_respond(*setup, record, text(kCredentialId), login->ke1);
    ASSERT_TRUE(response) << response.error;
    auto keys = opaque::login_finish_keys(std::move(*login), kPassword, response->ke2, suite);
    ASSERT_TRUE(keys);
    auto server_key = opaque::server::login_finish(std::move(response->state), keys->ke3.span());
    ASSERT_TRUE(server_key);
    EXPECT_EQ(to_hex(server_key->span()), to_hex(keys->session_key.span()));

    auto wrong = opaque::login_start("correct horse battery stapler");
    ASSERT_TRUE(wrong) << wrong.error;
    // The server answers a wrong password as it does a right one, since nothing in KE1 tells them
    // apart. The mismatch shows only at the client, when the envelope fails to open.
    auto response2 = opaque::server::login_respond(*setup, record, text(kCredentialId), wrong->ke1);
    ASSERT_TRUE(response2) << response2.error;
    const Bytes ke2(response2->ke2.begin(), response2->ke2.end());
    EXPECT_FALSE(opaque::login_finish(std::move(*wrong), "correct horse battery stapler", ke2));
    // The callers still send their second request, with an empty KE3: the server refuses it.
    EXPECT_FALSE(opaque::server::login_finish(std::move(response2->state), {}));
}

// Identity stretching and real randomness: the checks do not depend on the stretch.
class OpaqueExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        suite_ = opaque::production_suite();
        // Only the stretch is replaced, so the context and the random source stay those of
        // production. Enrollment and login must share this suite, because the stretched value
        // feeds the keys that seal and open the envelope.
        suite_.stretch = opaque::identity_stretch;
        auto setup = opaque::server::make_setup(suite_);
        ASSERT_TRUE(setup) << setup.error;
        setup_ = std::move(*setup);
        // The record is bound to the setup's seed and key, so setup_ has to be in place before
        // enrollment. A failed ASSERT_ above ends SetUp, and GoogleTest then skips the test body.
        record_ = enroll(setup_, suite_);
    }

    // A fresh login against the record: the client state and the server's answer.
    struct Run {
        opaque::Login login;
        opaque::server::Response response;
    };
    // The identifier given here reaches only the server's answer; the record stays the one
    // enrolled under kCredentialId. Passing another one therefore creates a mismatch and not a
    // second account.
    Run run(std::string_view credential_id = kCredentialId) {
        auto login = opaque::login_start(kPassword, suite_);
        EXPECT_TRUE(login) << login.error;
        auto response =
            opaque::server::login_respond(setup_, record_, text(credential_id), login->ke1, suite_);
        EXPECT_TRUE(response) << response.error;
        return {std::move(*login), std::move(*response)};
    }

    opaque::Suite suite_;
    opaque::server::Setup setup_;
    std::array<uint8_t, opaque::kRecordBytes> record_{};
};

TEST_F(OpaqueExchange, AnyAlteredOrMisSizedKe2GivesNoValue) {
    struct Case {
        const char* name;
        size_t flip;  // byte to alter; SIZE_MAX: none
        int resize;   // bytes added (positive) or cut (negative)
    };
    // The offsets follow the 320 bytes of KE2: evaluated element 0 to 31, masking nonce 32 to 63,
    // masked server key 64 to 95, masked envelope 96 to 191, server nonce 192 to 223, key share
    // 224 to 255 and MAC 256 to 319. Byte 150, for example, lies in the envelope.
    const Case cases[] = {
        {"evaluated element", 5, 0},    {"masking nonce", 40, 0},
        {"masked server key", 70, 0},   {"masked envelope", 150, 0},
        {"server nonce", 200, 0},       {"server key share", 230, 0},
        {"server MAC", 300, 0},         {"one byte short", SIZE_MAX, -1},
        {"one byte long", SIZE_MAX, 1}, {"empty", SIZE_MAX, -320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run r = run();
        Bytes ke2(r.response.ke2.begin(), r.response.ke2.end());
        if (c.flip != SIZE_MAX) ke2[c.flip] ^= 0x01;
        // The sum is done in signed int so that a negative change works: 320 - 320 gives 0 for the
        // empty case, and 320 - 1 gives 319. Growing by one appends a zero byte.
        ke2.resize(static_cast<size_t>(static_cast<int>(ke2.size()) + c.resize));
        EXPECT_FALSE(opaque::login_finish(std::move(r.login), kPassword, ke2, suite_));
    }
    Run r = run();  // and untouched, it opens
    EXPECT_TRUE(opaque::login_finish(std::move(r.login), kPassword, r.response.ke2, suite_));
}

TEST_F(OpaqueExchange, MismatchedSettingsGiveNoValue) {
    {
        SCOPED_TRACE("record kept under another credential identifier");
        // The server derives the key for the blinded password from its seed and the credential
        // identifier. Another identifier gives the client another password output, and the
        // envelope does not open.
        Run r = run("account-18");
        EXPECT_FALSE(opaque::login_finish(std::move(r.login), kPassword, r.response.ke2, suite_));
    }
    {
        SCOPED_TRACE("another context at the client");
        Run r = run();
        opaque::Suite other = suite_;
        // One changed bit is enough: the context is part of the transcript both sides
        // authenticate, so the server's MAC no longer matches what the client computes. The
        // context must not be empty for back() to be valid.
        other.context.back() ^= 1;
        EXPECT_FALSE(opaque::login_finish(std::move(r.login), kPassword, r.response.ke2, other));
    }
    {
        SCOPED_TRACE("another server key");
        auto impostor = opaque::server::make_setup(suite_);
        ASSERT_TRUE(impostor);
        // With the real seed the password output is still right, so the refusal comes from the
        // server key alone, which the envelope's tag covers. The seed is moved out of setup_, so
        // code added after this block must not count on that setup.
        impostor->oprf_seed = std::move(setup_.oprf_seed);
        auto login = opaque::login_start(kPassword, suite_);
        ASSERT_TRUE(login);
        auto response = opaque::server::login_respond(*impostor, record_, text(kCredentialId),
                                                      login->ke1, suite_);
        ASSERT_TRUE(response);
        EXPECT_FALSE(opaque::login_finish(std::move(*login), kPassword, response->ke2, suite_));
    }
}

TEST_F(OpaqueExchange, ServerAcceptsOnlyTheExpectedKe3) {
    Run r = run();
    auto ke3 = opaque::login_finish(std::move(r.login), kPassword, r.response.ke2, suite_);
    ASSERT_TRUE(ke3);
    const Bytes good(ke3->data(), ke3->data() + ke3->size());
    for (const auto& [name, bad] : std::vector<std::pair<const char*, Bytes>>{
             {"empty", {}}, {"short", Bytes(good.begin(), good.end() - 1)}, {"altered", [&] {
                                                                                 Bytes b = good;
                                                                                 b[63] ^= 0x80;
                                                                                 return b;
                                                                             }()}}) {
        SCOPED_TRACE(name);
        // login_finish consumes the state it is given, so each bad message gets its own, holding
        // the same expected MAC. The real state is kept for the final check, which shows that the
        // good KE3 would have passed.
        opaque::server::LoginState copy;
        std::copy_n(r.response.state.expected_client_mac.data(), 64,
                    copy.expected_client_mac.data());
        EXPECT_FALSE(opaque::server::login_finish(std::move(copy), bad));
    }
    EXPECT_TRUE(opaque::server::login_finish(std::move(r.response.state), good));
}

TEST_F(OpaqueExchange, FinishConsumesAndWipesTheState) {
    Run r = run();
    // The blind must be non-zero beforehand, or finding zeros after the finish would prove
    // nothing. std::move is only a cast, so r.login still exists afterwards and can be inspected.
    ASSERT_FALSE(all_zero(r.login.blind.span()));
    ASSERT_TRUE(opaque::login_finish(std::move(r.login), kPassword, r.response.ke2, suite_));
    EXPECT_TRUE(all_zero(r.login.blind.span()));
    EXPECT_TRUE(all_zero(r.login.client_secret.span()));
}

TEST_F(OpaqueExchange, ServerRefusesMalformedMessages) {
    Run r = run();
    Bytes ke1(r.login.ke1.begin(), r.login.ke1.end());
    // Thirty-two zero bytes are the valid ristretto255 encoding of the identity element. It
    // decodes without error, so it has to be refused by a check of its own.
    const Bytes identity(32, 0);
    struct Case {
        const char* name;
        Bytes ke1;
        Bytes record;
    };
    const Bytes record(record_.begin(), record_.end());
    auto with = [](Bytes b, size_t at, const Bytes& part) {
        std::copy(part.begin(), part.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // KE1 is 96 bytes: the blinded element at 0, the client nonce at 32 and the client key share
    // at 64. The record starts with the client public key, so offset 0 replaces that.
    const Case cases[] = {
        {"short KE1", Bytes(ke1.begin(), ke1.end() - 1), record},
        {"long KE1",
         [&] {
             Bytes b = ke1;
             b.push_back(0);
             return b;
         }(),
         record},
        {"identity as blinded element", with(ke1, 0, identity), record},
        {"identity as client key share", with(ke1, 64, identity), record},
        {"short record", ke1, Bytes(record.begin(), record.end() - 1)},
        {"identity as client public key", ke1, with(record, 0, identity)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response =
            opaque::server::login_respond(setup_, c.record, text(kCredentialId), c.ke1, suite_);
        EXPECT_FALSE(response);
        EXPECT_FALSE(response.error.empty());
    }
    EXPECT_FALSE(opaque::server::registration_response(setup_, Bytes(31, 1), text(kCredentialId)));
    EXPECT_FALSE(opaque::server::registration_response(setup_, identity, text(kCredentialId)));
}

TEST_F(OpaqueExchange, MalformedRegistrationResponsesAreErrors) {
    auto reg = opaque::register_start(kPassword, suite_);
    ASSERT_TRUE(reg);
    auto good = opaque::server::registration_response(setup_, reg->request, text(kCredentialId));
    ASSERT_TRUE(good);
    const Bytes ok(good->begin(), good->end());
    const std::pair<const char*, Bytes> cases[] = {
        {"31 bytes", Bytes(ok.begin(), ok.begin() + 31)},
        {"63 bytes", Bytes(ok.begin(), ok.end() - 1)},
        {"65 bytes",
         [&] {
             Bytes b = ok;
             b.push_back(0);
             return b;
         }()},
        {"identity as evaluated element",
         [&] {
             Bytes b = ok;
             std::fill_n(b.begin(), 32, 0);
             return b;
         }()},
        {"invalid server key",
         [&] {
             Bytes b = ok;
             // A canonical ristretto255 encoding is a little-endian number below 2^255 - 19, so
             // the top bit of its last byte is clear. Setting it in byte 63, the end of the server
             // key, makes that key undecodable.
             b[63] |= 0x80;
             return b;
         }()},
    };
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        auto again = opaque::register_start(kPassword, suite_);
        ASSERT_TRUE(again);
        auto record = opaque::register_finish(std::move(*again), kPassword, response, suite_);
        EXPECT_FALSE(record);
        EXPECT_FALSE(record.error.empty());
    }
    // The good response answers the request made by reg, whose blind is needed to undo it. That is
    // why the loop uses starts of its own and leaves this one for the end.
    EXPECT_TRUE(opaque::register_finish(std::move(*reg), kPassword, ok, suite_));
}

TEST(OpaqueStart, FailsOnlyWhenTheComputationFails) {
    // An empty script makes the first random draw fail, which login, registration and setup must
    // each report as an error.
    Script empty;
    const auto suite = test_suite(empty, "ctx");
    const auto login = opaque::login_start("a password", suite);
    EXPECT_FALSE(login);
    EXPECT_FALSE(login.error.empty());
    EXPECT_FALSE(opaque::register_start("a password", suite));
    EXPECT_FALSE(opaque::server::make_setup(suite));

    const std::string huge(65536, 'p');
    EXPECT_FALSE(opaque::login_start(huge, opaque::production_suite()));
    EXPECT_FALSE(opaque::register_start(huge, opaque::production_suite()));
    // Dropping one character leaves 65535 bytes, the largest length that fits in two bytes and the
    // longest password accepted; 65536 is one too many.
    EXPECT_TRUE(opaque::login_start(std::string_view(huge).substr(1), opaque::production_suite()));

    opaque::Suite no_stretch = opaque::production_suite();
    no_stretch.stretch = nullptr;
    EXPECT_FALSE(opaque::login_start("a password", no_stretch));
}

TEST(OpaqueServerSetup, StoredKeysMustBeCanonical) {
    const Bytes seed(64, 7);
    EXPECT_TRUE(opaque::server::setup_from(
        seed, hex("47451a85372f8b3537e249d7b54188091fb18edde78094b43e2ba42b5eb89f0d")));
    // The key of 0x01 bytes is a valid scalar, so only the short seed can cause this refusal. Read
    // as little-endian, its top byte 0x01 is below the 0x10 that tops the group order.
    EXPECT_FALSE(opaque::server::setup_from(Bytes(63, 7), Bytes(32, 1)));
    EXPECT_FALSE(opaque::server::setup_from(seed, Bytes(32, 0)));
    EXPECT_FALSE(opaque::server::setup_from(seed, Bytes(32, 0xff)));  // not below the group order
    EXPECT_FALSE(opaque::server::setup_from(seed, Bytes(31, 1)));
}

}  // namespace
