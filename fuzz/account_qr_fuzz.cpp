// The QR sign-in's outside texts: the scanned code and the service's replies (start, status,
// capabilities, preview, and the finish's tokens with the book proof). The first byte picks the
// reader. Invariants: an accepted code is within its bound and reads back equal once written
// again; every reply that reads is written and read back equal.
#include <cstdint>
#include <memory>
#include <string_view>

#include "account/client.h"
#include "account/memory_secrets.h"
#include "account/qr.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

namespace {

using nlohmann::json;
using namespace account;

// Made on the first call and kept for the rest of the process, so later inputs share one client
// and the returned reference stays valid between them.
account::Client& client() {
    static std::unique_ptr<Client> made =
        std::move(Client::make("https://account.example",
                               std::make_unique<test_support::MemorySecrets>(), "1.0")
                      .value());
    return *made;
}

void scanned(std::string_view text) {
    // The scanned text goes in through the client's own entry point, while the second reading
    // below uses qr::Payload::read directly on the payload's written form.
    auto payload = client().parse_qr(text);
    if (!payload) return;
    // The bound is checked on the raw input, so an overlong text that was accepted fails here even
    // if its payload would read back equal.
    CHECK(text.size() <= qr::kMaxPayloadBytes);
    auto again = qr::Payload::read(payload.value().text());
    CHECK(again && again->kind == payload.value().kind &&
          again->challenge == payload.value().challenge &&
          again->scan_token == payload.value().scan_token &&
          again->secret.text == payload.value().secret.text &&
          again->generation == payload.value().generation);
}

void tokens(std::string_view text) {
    const auto value = json_text::parse_strict(text);
    if (!value) return;
    const auto read = read_tokens(*value);
    // A token set may come without a book proof; it then has nothing to compare and ends here.
    if (!read || !read->qr_book) return;
    const auto proof = qr_book::Proof::from_json(*read->qr_book);
    if (!proof) return;
    const auto again = qr_book::Proof::from_json(proof->to_json());
    // The proofs are compared through their transcripts. Both calls get the same two fixed
    // strings, so a difference can only come from the proofs themselves.
    CHECK(again && again->transcript("b", "c") == proof->transcript("b", "c"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no byte to pick a reader with, and size - 1 below would wrap round to a
    // huge length.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder runs from 0 to 5, so every first byte reaches a reader: 6 gives 0 and goes to
    // scanned, 11 gives 5 and goes to default.
    switch (data[0] % 6) {
        case 0:
            scanned(text);
            break;
        case 1:
            // The preview is not read back; only the member count of its interface form is held,
            // so adding or dropping a member there means changing the 7.
            if (auto p = qr::Preview::read(text)) CHECK(p->interface_form().size() == 7);
            break;
        case 2:
            if (auto s = qr::Started::read(text)) {
                const json written = {s->challenge, s->scan_token, s->expires_at};
                auto again = qr::Started::read(written.dump());
                CHECK(again && again->challenge == s->challenge &&
                      again->scan_token == s->scan_token && again->expires_at == s->expires_at);
            }
            break;
        case 3:
            if (auto s = qr::Status::read(text)) {
                // The reader takes text, so the JSON is dumped first and the round trip covers
                // serialising and parsing too.
                auto again = qr::Status::read(s->to_json().dump());
                CHECK(again && again->state == s->state && again->expires_at == s->expires_at);
            }
            break;
        case 4:
            if (auto c = qr::Capabilities::read(text)) {
                auto again = qr::Capabilities::read(c->to_json().dump());
                CHECK(again && again->ttl_seconds == c->ttl_seconds &&
                      again->login_v1 == c->login_v1 &&
                      again->book_binding_v1 == c->book_binding_v1);
            }
            break;
        // Only remainder 5 lands here; a new case 5 would leave tokens unreached unless the
        // divisor grows as well.
        default:
            tokens(text);
    }
    return 0;
}
