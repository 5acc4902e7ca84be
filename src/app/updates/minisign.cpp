// Reading minisign keys and signatures and checking them.
#include "app/updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/base64.h"

namespace updates::minisign {
namespace {

// Parses minisign key and signature texts into fixed-size structures and checks data against them.
// Both readers take lines with next_line, which consumes what it returns, so the order of those
// calls is the order of lines in the format. verify works on the two parsed results. comment_field
// only searches text and proves nothing, so verify must succeed before its value is relied on.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The next line of `text`, without its LF or CR LF; the text moves past it.
std::string_view next_line(std::string_view& text) {
    // Without an LF the whole rest is the line and the text becomes empty, which ends the callers'
    // loops. "a\r\nb" gives "a" and leaves "b".
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<PublicKey> read_public_key(std::string_view text) {
    if (!starts_with(next_line(text), kUntrusted)) return std::nullopt;
    const auto bytes = base::from_base64(next_line(text));
    // Blank lines after the key are accepted; other text there makes the file malformed.
    while (!text.empty())
        if (!next_line(text).empty()) return std::nullopt;
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets
    // 2 and 10 below. The size is tested before the bytes are indexed.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::optional<Signature> read_signature(std::string_view text) {
    if (!starts_with(next_line(text), kUntrusted)) return std::nullopt;
    const auto sig = base::from_base64(next_line(text));
    const std::string_view trusted = next_line(text);
    const auto global = base::from_base64(next_line(text));
    while (!text.empty())
        if (!next_line(text).empty()) return std::nullopt;
    // Here 74 is 2 + 8 + 64, while the global signature is 64 bytes with no algorithm or key id in
    // front.
    if (!sig || sig->size() != 74 || !global || global->size() != 64 ||
        !starts_with(trusted, kTrusted))
        return std::nullopt;
    Signature out;
    if ((*sig)[0] != 'E') return std::nullopt;
    if ((*sig)[1] == 'D')
        out.prehashed = true;
    else if ((*sig)[1] != 'd')
        return std::nullopt;
    std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, out.signature.begin());
    out.trusted_comment = std::string(trusted.substr(kTrusted.size()));
    std::copy(global->begin(), global->end(), out.global_signature.begin());
    return out;
}

std::optional<std::string> verify(const PublicKey& key, const Signature& sig,
                                  std::span<const uint8_t> data) {
    if (sodium_init() < 0) return "the signature cannot be checked";
    // Matching ids prove nothing by themselves; they only give a clearer error than a failed
    // signature check would.
    if (sig.key_id != key.key_id) return "the signature was made with another key";
    int bad;
    if (sig.prehashed) {
        // With a 64-byte output and no key, crypto_generichash is plain BLAKE2b-512, and this hash
        // takes the place of the data as the signed message.
        std::array<uint8_t, 64> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                          key.key.data());
    } else {
        bad = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                          key.key.data());
    }
    if (bad) return "the signature does not match the archive";
    // The signed message is the 64 signature bytes followed directly by the comment without its
    // prefix: a comment of 20 bytes makes 84.
    std::vector<uint8_t> covered(sig.signature.begin(), sig.signature.end());
    covered.insert(covered.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), covered.data(), covered.size(),
                                    key.key.data()))
        return "the signature's trusted comment was altered";
    return std::nullopt;
}

std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
    while (true) {
        const auto tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        // The colon test keeps "versions:3" from matching "version". In "timestamp:1\tversion:2.0"
        // the first field fails, 12 characters are dropped, and "2.0" is returned. The first match
        // wins, and "version:" gives an empty string, not nothing.
        if (field.size() > name.size() && starts_with(field, name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace updates::minisign
