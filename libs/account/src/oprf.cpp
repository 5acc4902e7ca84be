/*
 * Implements the oblivious PRF over ristretto255 with SHA-512. The client blinds its input with a
 * random scalar, the server multiplies the result by its key through scalar_mult, and finalize
 * removes the blind and hashes the outcome. Hashing to the group and deriving keys both rest on
 * xmd, with a different tag for each use. Intermediate values that could reveal the input or a key
 * are wiped before returning.
 */
#include "account/oprf.h"

#include <sodium.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace oprf {
namespace {

using Parts = std::initializer_list<std::span<const uint8_t>>;

constexpr size_t kHashBytes = crypto_hash_sha512_BYTES;
// The input block size of SHA-512, twice as long as its 64-byte output in the line above.
constexpr size_t kBlockBytes = 128;

// The suite's context text: protocol version, mode 0 (plain OPRF), suite name.
constexpr uint8_t kContext[] = {'O', 'P', 'R', 'F', 'V', '1', '-', 0x00, '-', 'r',
                                'i', 's', 't', 'r', 'e', 't', 't', 'o',  '2', '5',
                                '5', '-', 'S', 'H', 'A', '5', '1', '2'};

std::span<const uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::array<uint8_t, 2> be16(size_t n) {
    return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// A tag made of a text prefix and the suite's context.
struct Tag {
    // The context takes 28 bytes, so a prefix may have at most 36 to fit the 64-byte buffer. The
    // longest used here, "DeriveKeyPair", has 13 and gives 41.
    explicit Tag(std::string_view prefix) {
        len = prefix.size() + sizeof kContext;
        std::copy(prefix.begin(), prefix.end(), data.begin());
        std::copy(std::begin(kContext), std::end(kContext), data.begin() + prefix.size());
    }
    std::span<const uint8_t> span() const { return {data.data(), len}; }
    std::array<uint8_t, 64> data{};
    size_t len;
};

// Stretches a message to out.size() bytes: b0 hashes the whole message, then each output block
// hashes b0 mixed with the block before. Fails on an empty output, a tag over 255 bytes or more
// than 255 blocks, since the tag length and block index are single bytes.
bool xmd(std::span<uint8_t> out, Parts msg, std::span<const uint8_t> dst) {
    // Rounds up to whole blocks: 64 bytes need one, 65 need two.
    const size_t ell = (out.size() + kHashBytes - 1) / kHashBytes;
    if (out.empty() || ell > 255 || out.size() > 65535 || dst.size() > 255) return false;
    const uint8_t dst_len = static_cast<uint8_t>(dst.size());
    const auto out_len = be16(out.size());
    const uint8_t zero_pad[kBlockBytes] = {};

    crypto_hash_sha512_state st;
    uint8_t b0[kHashBytes], bi[kHashBytes];
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, zero_pad, sizeof zero_pad);
    for (auto p : msg) crypto_hash_sha512_update(&st, p.data(), p.size());
    const uint8_t zero = 0;
    // The requested length is hashed in, so a shorter output is not simply the start of a longer
    // one.
    crypto_hash_sha512_update(&st, out_len.data(), out_len.size());
    crypto_hash_sha512_update(&st, &zero, 1);
    crypto_hash_sha512_update(&st, dst.data(), dst.size());
    crypto_hash_sha512_update(&st, &dst_len, 1);
    crypto_hash_sha512_final(&st, b0);

    for (size_t i = 1, done = 0; i <= ell; ++i) {
        uint8_t chained[kHashBytes];
        // The first block uses b0 alone, as bi holds nothing yet.
        for (size_t j = 0; j < kHashBytes; ++j) chained[j] = i == 1 ? b0[j] : b0[j] ^ bi[j];
        const uint8_t index = static_cast<uint8_t>(i);
        crypto_hash_sha512_init(&st);
        crypto_hash_sha512_update(&st, chained, sizeof chained);
        crypto_hash_sha512_update(&st, &index, 1);
        crypto_hash_sha512_update(&st, dst.data(), dst.size());
        crypto_hash_sha512_update(&st, &dst_len, 1);
        crypto_hash_sha512_final(&st, bi);
        // The last block may be cut: 100 bytes take 64 from the first block and 36 from the
        // second.
        const size_t n = std::min(kHashBytes, out.size() - done);
        std::copy_n(bi, n, out.begin() + done);
        done += n;
        sodium_memzero(chained, sizeof chained);
    }
    sodium_memzero(b0, sizeof b0);
    sodium_memzero(bi, sizeof bi);
    sodium_memzero(&st, sizeof st);
    return true;
}

// Reducing 64 bytes, far wider than the group order of about 252 bits, keeps the bias of the
// result negligible.
void hash_to_scalar(Scalar& out, Parts msg, std::span<const uint8_t> dst) {
    uint8_t wide[64];
    (void)xmd(wide, msg, dst);  // fixed 64-byte length and short tags: cannot fail
    crypto_core_ristretto255_scalar_reduce(out.data(), wide);
    sodium_memzero(wide, sizeof wide);
}

}  // namespace

bool expand_message_xmd(std::span<uint8_t> out, std::span<const uint8_t> msg,
                        std::span<const uint8_t> dst) {
    return xmd(out, {msg}, dst);
}

bool valid_element(std::span<const uint8_t> b) {
    // The library's own check lets an encoding with the top bit set through (it decodes as the
    // element without it); such an encoding is not canonical.
    return b.size() == kElementBytes && (b[31] & 0x80) == 0 &&
           crypto_core_ristretto255_is_valid_point(b.data()) == 1 &&
           !sodium_is_zero(b.data(), b.size());
}

// Maps the input to an element, refusing one that lands on the identity, whose encoding is all
// zeros. out is written only on success.
bool hash_to_group(Element& out, std::span<const uint8_t> input) {
    if (input.size() > 65535) return false;
    const Tag tag("HashToGroup-");
    uint8_t wide[64];
    (void)xmd(wide, {input}, tag.span());
    Element e;
    crypto_core_ristretto255_from_hash(e.data(), wide);
    sodium_memzero(wide, sizeof wide);
    const bool ok = !sodium_is_zero(e.data(), e.size());
    if (ok) out = e;
    sodium_memzero(e.data(),
                   e.size());  // the hash of a password is as good as the password offline
    return ok;
}

// Derives the same pair for the same seed and info. The counter byte changes the hash when a
// scalar comes out zero, so the first attempt almost always suffices; after 256 values the byte is
// used up and the call fails.
bool derive_key_pair(Scalar& sk, Element& pk, std::span<const uint8_t> seed,
                     std::span<const uint8_t> info) {
    if (info.size() > 65535) return false;
    const Tag tag("DeriveKeyPair");
    const auto info_len = be16(info.size());
    Scalar s;
    for (unsigned counter = 0; counter < 256; ++counter) {
        const uint8_t c = static_cast<uint8_t>(counter);
        hash_to_scalar(s, {seed, info_len, info, std::span<const uint8_t>(&c, 1)}, tag.span());
        if (!sodium_is_zero(s.data(), s.size())) {
            const bool ok = public_key(pk, s);
            // The private key is handed out only together with its public key.
            if (ok) sk = s;
            sodium_memzero(s.data(), s.size());
            return ok;
        }
    }
    return false;
}

// Computes r times the hashed input. The caller must keep r, because finalize needs the same
// scalar to undo the blinding.
bool blind(Element& blinded, std::span<const uint8_t> input, ScalarIn r) {
    Element h;
    const bool ok = hash_to_group(h, input) && scalar_mult(blinded, r, h);
    sodium_memzero(h.data(), h.size());
    return ok;
}

// Checks the element before use; libsodium also reports failure when the product is the identity,
// as with a zero scalar. Working in q leaves out untouched on failure and lets it share storage
// with element.
bool scalar_mult(Element& out, ScalarIn k, std::span<const uint8_t> element) {
    if (!valid_element(element)) return false;
    Element q;
    if (crypto_scalarmult_ristretto255(q.data(), k.data(), element.data()) != 0) return false;
    out = q;
    sodium_memzero(q.data(), q.size());
    return true;
}

// Fails for a zero scalar, whose product is the identity.
bool public_key(Element& out, ScalarIn sk) {
    Element q;
    if (crypto_scalarmult_ristretto255_base(q.data(), sk.data()) != 0) return false;
    out = q;
    return true;
}

// Multiplying by the inverse of r cancels the blind: from k·r·H, with k the server's key and H the
// hashed input, it leaves k·H. The output therefore depends on the input and key but not on r.
bool finalize(std::span<uint8_t, kOutputBytes> out, std::span<const uint8_t> input, ScalarIn r,
              std::span<const uint8_t> evaluated) {
    if (input.size() > 65535) return false;
    Scalar inverse;
    Element unblinded;
    // A zero r has no inverse, and then the multiplication is skipped.
    bool ok = crypto_core_ristretto255_scalar_invert(inverse.data(), r.data()) == 0 &&
              scalar_mult(unblinded, inverse, evaluated);
    if (ok) {
        // Both lengths are hashed ahead of their values, so a 10-byte input is preceded by 00 0a
        // and the element by 00 20.
        const auto input_len = be16(input.size());
        const auto element_len = be16(unblinded.size());
        const auto label = bytes("Finalize");
        crypto_hash_sha512_state st;
        crypto_hash_sha512_init(&st);
        for (auto p : Parts{input_len, input, element_len, unblinded, label}) {
            crypto_hash_sha512_update(&st, p.data(), p.size());
        }
        crypto_hash_sha512_final(&st, out.data());
        sodium_memzero(&st, sizeof st);
    }
    // Reached on failure too, so neither value outlives the call.
    sodium_memzero(inverse.data(), inverse.size());
    sodium_memzero(unblinded.data(), unblinded.size());
    return ok;
}

}  // namespace oprf
