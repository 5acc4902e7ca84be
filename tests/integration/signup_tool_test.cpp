// Sign-up with the authenticator, sign-ins with codes and backup codes, a refused disabling, a
// password reset, the security log, feedback and the account's deletion: two device tools
// against the local account service. The authenticator codes come from this test's own RFC 6238
// computation.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "device_tool.h"
#include "store.h"
#include "support/temp_dir.h"

namespace {

using itest::DeviceTool;
using nlohmann::json;

std::vector<uint8_t> base32_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        buffer = (buffer << 5) | static_cast<uint32_t>(c >= 'A' ? c - 'A' : c - '2' + 26);
        if ((bits += 5) >= 8) out.push_back(static_cast<uint8_t>(buffer >> (bits -= 8)));
    }
    return out;
}

// The 6-digit code of the 30-second step that holds unix second now (RFC 4226 truncation).
std::string totp(const std::string& secret, int64_t now) {
    const auto key = base32_bytes(secret);
    uint8_t counter[8];
    uint64_t step = static_cast<uint64_t>(now / 30);
    for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = static_cast<uint8_t>(step);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, sizeof counter, mac,
         &length);
    const int offset = mac[length - 1] & 15;
    const uint32_t value = (mac[offset] & 0x7fu) << 24 | mac[offset + 1] << 16 |
                           mac[offset + 2] << 8 | mac[offset + 3];
    char text[8];
    std::snprintf(text, sizeof text, "%06u", value % 1000000);
    return text;
}

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr const char* kEmail = "tia@example.org";
constexpr const char* kFresh = "a brand new passphrase 9";

json sign_in(DeviceTool& tool, const std::string& password, const std::string& code = "",
             bool backup = false, const std::string& device = "Laptop") {
    return tool.call("sign_in", {{"email", kEmail},
                                 {"password", password},
                                 {"device", device},
                                 {"code", code},
                                 {"backup", backup}});
}

// Whether the file holds needle.
bool file_holds(const std::filesystem::path& path, const std::string& needle) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(needle) != std::string::npos;
}

TEST(SignupTool, AuthenticatorResetLogFeedbackAndDeletion) {
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    itest::AccountProcess service(state);
    ASSERT_TRUE(service.running());
    DeviceTool a(service.base(), true), b(service.base(), true);

    const json started = a.call("sign_up", {{"email", kEmail},
                                            {"password", itest::kToolPassword},
                                            {"lang", "en"},
                                            {"terms", true},
                                            {"personal_data", true}});
    ASSERT_EQ(started["ok"], true) << started;
    const std::string pending = started["pending"];
    EXPECT_EQ(a.call("resend", {{"pending", pending}}), itest::ok());
    const json verified =
        a.call("verify_email", {{"pending", pending}, {"code", service.mailed_code(kEmail)}});
    ASSERT_EQ(verified["ok"], true) << verified;
    EXPECT_EQ(verified["canSkipTotp"], true);
    const std::string secret = verified["secret"];
    EXPECT_EQ(verified["uri"], "otpauth://totp/Halvane:tia@example.org?secret=" + secret +
                                   "&issuer=Halvane&algorithm=SHA1&digits=6&period=30");
    // Codes of successive steps, so that none is refused as a replay.
    const int64_t t0 = unix_now();
    const json enrolled =
        a.call("confirm_totp", {{"pending", pending}, {"code", totp(secret, t0 - 30)}});
    ASSERT_EQ(enrolled["ok"], true) << enrolled;
    const std::vector<std::string> backup = enrolled["backup_codes"];
    ASSERT_EQ(backup.size(), 10u);
    const json me = a.call("finish_signup", {{"pending", pending}, {"skip", false}});
    ASSERT_EQ(me["ok"], true) << me;
    EXPECT_EQ(me["totp_enabled"], true);
    ASSERT_EQ(a.call("book_setup")["ok"], true);

    // B signs in with a code, then with a backup code, which is refused the second time.
    EXPECT_EQ(sign_in(b, itest::kToolPassword)["error"], "invalid-code");
    EXPECT_EQ(sign_in(b, itest::kToolPassword, totp(secret, t0))["ok"], true);
    EXPECT_EQ(sign_in(b, itest::kToolPassword, backup[0], true)["ok"], true);
    EXPECT_EQ(sign_in(b, itest::kToolPassword, backup[0], true)["error"], "invalid-code");

    // A wrong password disables nothing and spends nothing.
    EXPECT_EQ(a.call("totp_disable", {{"password", "not the passphrase"},
                                      {"code", backup[1]},
                                      {"backup", true}})["error"],
              "invalid-credentials");
    EXPECT_EQ(a.call("me")["totp_enabled"], true);
    EXPECT_EQ(sign_in(b, itest::kToolPassword, backup[1], true)["ok"], true);

    // The reset ends both devices' sign-ins; only the new password opens the account.
    const json reset = b.call("reset_start", {{"email", kEmail}});
    ASSERT_EQ(reset["ok"], true);
    ASSERT_EQ(b.call("reset_finish", {{"pending", reset["pending"]},
                                      {"code", service.mailed_code(kEmail)},
                                      {"password", kFresh}}),
              itest::ok());
    EXPECT_EQ(a.call("me")["error"], "unauthorized");
    EXPECT_EQ(b.call("me")["error"], "unauthorized");
    EXPECT_GE(service.requests("POST /v1/auth/refresh", 2), 2);
    EXPECT_EQ(sign_in(b, itest::kToolPassword, backup[2], true)["error"], "invalid-credentials");
    EXPECT_EQ(sign_in(b, kFresh, backup[2], true)["ok"], true);
    EXPECT_EQ(sign_in(a, kFresh, backup[3], true, "Desk")["ok"], true);

    const json log = a.call("security_log");
    ASSERT_EQ(log["ok"], true) << log;
    std::vector<std::string> kinds;  // newest first, with the device of each sign-in
    for (const json& e : log["events"]) {
        const std::string kind = e["kind"];
        kinds.push_back(kind == "login" ? kind + " " + e["device"].get<std::string>() : kind);
        EXPECT_EQ(e["ip"], "127.0.0.1");
    }
    // Laptop never holds a copy of the book, so each of its sign-ins waits for approval.
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "login Desk", "device-pending", "login Laptop", "login-failed",
                         "password-reset", "device-pending", "login Laptop", "totp-disable-failed",
                         "totp-failed", "device-pending", "login Laptop", "device-pending",
                         "login Laptop", "totp-failed", "recovery-key-set", "signup"}))
        << log;
    EXPECT_EQ(a.call("notifications")["ok"], true);

    // Feedback from a device that is signed out arrives, without an account.
    DeviceTool c(service.base(), true);
    EXPECT_EQ(c.call("feedback", {{"message", "hello"}, {"contact_ok", false}, {"lang", "en"}}),
              itest::ok());

    // Deletion signs A out; B's next request is refused; the account's address is gone from the
    // service's database files.
    EXPECT_EQ(
        a.call("delete_account", {{"password", kFresh}, {"code", backup[4]}, {"backup", true}}),
        itest::ok());
    EXPECT_EQ(a.call("me")["error"], "unauthorized");
    EXPECT_EQ(b.call("security_log")["error"], "unauthorized");
    for (const auto& entry : std::filesystem::directory_iterator(state)) {
        if (entry.path().filename() == "mail.txt") continue;
        EXPECT_FALSE(file_holds(entry.path(), kEmail)) << entry.path();
    }
    std::string error;
    auto store = acctsvc::Store::open(state + "/account.sqlite", error);
    ASSERT_TRUE(store) << error;
    const auto feedback = store->feedback();
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].message, "hello");
    EXPECT_EQ(feedback[0].account_id, "");
    EXPECT_EQ(feedback[0].platform, "linux-x86_64");
}

}  // namespace
