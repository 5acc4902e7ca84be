// Minisign key and signature texts. Invariants: an accepted key or signature, written back in the
// same form, reads back identically; a signature over other bytes never verifies.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/updates/minisign.h"
#include "base/base64.h"
#include "fuzz_support.h"

using namespace updates::minisign;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto key = read_public_key(text)) {
        std::vector<uint8_t> raw = {'E', 'd'};
        raw.insert(raw.end(), key->key_id.begin(), key->key_id.end());
        raw.insert(raw.end(), key->key.begin(), key->key.end());
        const auto again = read_public_key("untrusted comment: k\n" + base::to_base64(raw) + "\n");
        CHECK(again && again->key_id == key->key_id && again->key == key->key);
    }
    if (const auto sig = read_signature(text)) {
        std::vector<uint8_t> raw = {'E', static_cast<uint8_t>(sig->prehashed ? 'D' : 'd')};
        raw.insert(raw.end(), sig->key_id.begin(), sig->key_id.end());
        raw.insert(raw.end(), sig->signature.begin(), sig->signature.end());
        // CR LF, since a comment may itself end in CR, which a bare LF would lose.
        const auto again = read_signature("untrusted comment: s\n" + base::to_base64(raw) +
                                          "\ntrusted comment: " + sig->trusted_comment + "\r\n" +
                                          base::to_base64(sig->global_signature) + "\n");
        CHECK(again && again->signature == sig->signature &&
              again->trusted_comment == sig->trusted_comment);
        PublicKey key{sig->key_id, {}};
        const uint8_t other[] = {1, 2, 3};
        CHECK(verify(key, *sig, other).has_value());
    }
    return 0;
}
