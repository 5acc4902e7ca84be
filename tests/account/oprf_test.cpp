// The OPRF and hashing primitives against their published vectors, and the element check that
// guards every element a peer sends.
#include "account/oprf.h"

#include <string>

#include "opaque_test_support.h"

namespace {

using namespace opaque_test;

// Parses a hex literal into exactly N bytes. It uses EXPECT rather than ASSERT because gtest's
// ASSERT macros return without a value and so can't stand in a function that returns one. A bad
// literal therefore marks the test as failed but lets it run on.
template <size_t N>
std::array<uint8_t, N> fixed(std::string_view h) {
    // The braces zero the array, so it is never read uninitialised, even after a failed parse.
    std::array<uint8_t, N> a{};
    EXPECT_TRUE(base::from_hex_into(h, a)) << h;
    return a;
}

// Each expected string has two hex digits per byte: 0x20 asks for 32 bytes and 64 digits, 0x80 for
// 128 bytes and 256 digits. The requested length is itself hashed, so the short output for a
// message is not the start of its long one.
TEST(ExpandMessageXmd, Sha512PublishedVectors) {
    struct Case {
        std::string msg;
        size_t len;
        const char* uniform;
    };
    const Case cases[] = {
        {"", 0x20, "6b9a7312411d92f921c6f68ca0b6380730a1a4d982c507211a90964c394179ba"},
        {"abc", 0x20, "0da749f12fbe5483eb066a5f595055679b976e93abe9be6f0f6318bce7aca8dc"},
        {"abcdef0123456789", 0x20,
         "087e45a86e2939ee8b91100af1583c4938e0f5fc6c9db4b107b83346bc967f58"},
        {"", 0x80,
         "41b037d1734a5f8df225dd8c7de38f851efdb45c372887be655212d07251b921"
         "b052b62eaed99b46f72f2ef4cc96bfaf254ebbbec091e1a3b9e4fb5e5b619d2e"
         "0c5414800a1d882b62bb5cd1778f098b8eb6cb399d5d9d18f5d5842cf5d13d7e"
         "b00a7cff859b605da678b318bd0e65ebff70bec88c753b159a805d2c89c55961"},
        {"abc", 0x80,
         "7f1dddd13c08b543f2e2037b14cefb255b44c83cc397c1786d975653e36a6b11"
         "bdd7732d8b38adb4a0edc26a0cef4bb45217135456e58fbca1703cd6032cb134"
         "7ee720b87972d63fbf232587043ed2901bce7f22610c0419751c065922b48843"
         "1851041310ad659e4b23520e1772ab29dcdeb2002222a363f0c2b1c972b3efe1"},
    };
    const auto dst = text("QUUX-V01-CS02-with-expander-SHA512-256");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg + " " + std::to_string(c.len));
        // The size of the output buffer is the requested length; there is no separate length
        // argument.
        Bytes out(c.len);
        ASSERT_TRUE(oprf::expand_message_xmd(out, text(c.msg), dst));
        EXPECT_EQ(to_hex(out), c.uniform);
    }
}

// The expansion numbers its 64-byte SHA-512 blocks with one byte, so 255 * 64 = 16320 bytes is the
// most it can give, and 16321 would need a 256th block. The tag's length is also stored in one
// byte, which is why a tag of 256 bytes is refused. An empty output is refused too.
TEST(ExpandMessageXmd, RefusesLengthsOutsideItsRange) {
    const auto dst = text("tag");
    Bytes empty, max(255 * 64), over(255 * 64 + 1);
    EXPECT_FALSE(oprf::expand_message_xmd(empty, text("m"), dst));
    EXPECT_TRUE(oprf::expand_message_xmd(max, text("m"), dst));
    EXPECT_FALSE(oprf::expand_message_xmd(over, text("m"), dst));
    const Bytes long_dst(256, 'd');
    Bytes out(32);
    EXPECT_FALSE(oprf::expand_message_xmd(out, text("m"), long_dst));
}

// The base-mode ristretto255-SHA512 vectors: key derivation, blinding, evaluation, output.
TEST(Oprf, Ristretto255Sha512PublishedVectors) {
    oprf::Scalar sk;
    oprf::Element pk;
    // Both steps are asserted because the evaluations below use sk: with a wrong key each of them
    // would fail and hide the real cause.
    ASSERT_TRUE(oprf::derive_key_pair(sk, pk, Bytes(32, 0xa3), text("test key")));
    ASSERT_EQ(to_hex(sk), "5ebcea5ee37023ccb9fc2d2019f9d7737be85591ae8652ffa9ef0f4d37063b0e");

    struct Case {
        const char* input;
        const char* blinded;
        const char* evaluated;
        const char* output;
    };
    const Case cases[] = {
        {"00", "609a0ae68c15a3cf6903766461307e5c8bb2f95e7e6550e1ffa2dc99e412803c",
         "7ec6578ae5120958eb2db1745758ff379e77cb64fe77b0b2d8cc917ea0869c7e",
         "527759c3d9366f277d8c6020418d96bb393ba2afb20ff90df23fb7708264e2f3"
         "ab9135e3bd69955851de4b1f9fe8a0973396719b7912ba9ee8aa7d0b5e24bcf6"},
        {"5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
         "da27ef466870f5f15296299850aa088629945a17d1f5b7f5ff043f76b3c06418",
         "b4cbf5a4f1eeda5a63ce7b77c7d23f461db3fcab0dd28e4e17cecb5c90d02c25",
         "f4a74c9c592497375e796aa837e907b1a045d34306a749db9f34221f7e750cb4"
         "f2a6413a6bf6fa5e19ba6348eb673934a722a7ede2e7621306d18951e7cf2c73"},
    };
    const auto blind =
        fixed<32>("64d37aed22a27f5191de1c1d69fadb899d8862b58eb4220029e036ec4c1f6706");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Bytes input = hex(c.input);
        oprf::Element blinded, evaluated;
        // The three calls follow the protocol's order. Blinding hides the input, the key holder
        // multiplies the result by sk, and finalize takes the blind off again, so it needs the
        // same input and the same blind as the first call. Each call is asserted since the next
        // one reads its output.
        ASSERT_TRUE(oprf::blind(blinded, input, blind));
        EXPECT_EQ(to_hex(blinded), c.blinded);
        ASSERT_TRUE(oprf::scalar_mult(evaluated, sk, blinded));
        EXPECT_EQ(to_hex(evaluated), c.evaluated);
        std::array<uint8_t, 64> out;
        ASSERT_TRUE(oprf::finalize(out, input, blind, evaluated));
        EXPECT_EQ(to_hex(out), c.output);
    }
}

TEST(Oprf, ElementsFromPeersMustBeCanonicalAndNotTheIdentity) {
    // One verdict per encoding, expected from three entry points. The top-bit case is the base
    // point with its last byte changed from 0x76 to 0xf6, and the short and long cases are the
    // base point cut to 31 bytes and extended to 33.
    struct Case {
        const char* name;
        const char* hex;
        bool valid;
    };
    const Case cases[] = {
        {"base point", "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76", true},
        {"identity", "0000000000000000000000000000000000000000000000000000000000000000", false},
        {"negative field element",
         "0100000000000000000000000000000000000000000000000000000000000000", false},
        {"not reduced", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"top bit set", "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2df6", false},
        {"short", "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d", false},
        {"long", "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d7600", false},
    };
    // A non-zero scalar, used as the key in scalar_mult and as the blind in finalize, so that the
    // element alone decides whether they succeed.
    const auto sk = fixed<32>("5ebcea5ee37023ccb9fc2d2019f9d7737be85591ae8652ffa9ef0f4d37063b0e");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept as a byte vector, because a fixed 32-byte array could not carry the wrong lengths
        // to the check.
        const Bytes e = hex(c.hex);
        EXPECT_EQ(oprf::valid_element(e), c.valid);
        oprf::Element out{};
        EXPECT_EQ(oprf::scalar_mult(out, sk, e), c.valid);
        std::array<uint8_t, 64> output{};
        EXPECT_EQ(oprf::finalize(output, text("x"), sk, e), c.valid);
    }
}

TEST(Oprf, RefusesZeroScalarsAndOverlongInputs) {
    const oprf::Scalar zero{};
    oprf::Element e;
    EXPECT_FALSE(oprf::blind(e, text("x"), zero));
    EXPECT_FALSE(oprf::public_key(e, zero));
    const Bytes huge(65536, 'a');
    // The scalar one in little-endian order. It is a valid blind, so the refusal below can only
    // come from the input's length.
    const auto one = fixed<32>("0100000000000000000000000000000000000000000000000000000000000000");
    EXPECT_FALSE(oprf::blind(e, huge, one));
    // The input's length is hashed as two bytes, so 65535 is the longest that fits and 65536 is
    // the first refused.
    EXPECT_TRUE(oprf::blind(e, std::span(huge).first(65535), one));
}

}  // namespace
