// The account client's readers of the service's success bodies: the signed-in user, the token
// set and the password login's two answers. Invariants: what reads back is written again in the
// fixed member order and reads back equal; a token set's "me" reads alone as the same user.
#include <cstdint>
#include <string_view>

#include "account/records.h"
#include "account/sign_in.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = account::json_text::parse_strict(text);
    if (!value) return 0;
    if (const auto me = account::read_me(*value)) {
        const auto written = account::to_json(*me);
        const auto again = account::read_me(nlohmann::json::parse(written.dump()));
        CHECK(again && *again == *me);
        CHECK(written.begin().key() == "id" && written.size() == 7);
    }
    if (const auto tokens = account::read_tokens(*value)) {
        CHECK(value->contains("access_token") && value->contains("refresh_token"));
        const auto me = account::read_me((*value)["me"]);
        CHECK(me && *me == tokens->me);
        CHECK(!tokens->qr_book || tokens->qr_book->is_object());
    }
    if (const auto started = account::sign_in::read_started(*value)) {
        CHECK(value->at("login") == started->login);
    }
    if (const auto sign_in = account::sign_in::read_sign_in(*value)) {
        const auto again =
            account::sign_in::read_sign_in(nlohmann::json(account::sign_in::to_json(*sign_in)));
        CHECK(again && *again == *sign_in);
    }
    return 0;
}
