// Paths to C strings and engine fields to text.
#include "engine/native/text.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace engine {

Result<std::string> c_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return Error{"the path contains a NUL character"};
    }
    return std::string(path);
}

// Reports the zero-based byte offset of the first NUL: "ab", NUL, "c" gives position 2.
std::optional<std::string> nul_found(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return "nul byte found in provided data at position: " + std::to_string(nul);
}

std::string text(std::span<const char> field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return base::lossy_utf8(
        std::string_view(field.data(), static_cast<size_t>(end - field.begin())));
}

std::optional<uint64_t> decimal_u64(std::string_view text) {
    // Drops one sign at most; in "++5" the second "+" then fails the digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the next line cannot wrap. With v at 1844674407370955161,
        // a digit 5 passes and gives UINT64_MAX, while a digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

CStrings& CStrings::operator=(CStrings&& other) noexcept {
    if (this != &other) {
        // The old texts are wiped before the move frees their memory. The self check keeps an
        // assignment to itself from erasing its own strings.
        wipe();
        texts_ = std::move(other.texts_);
    }
    return *this;
}

CStrings::~CStrings() {
    wipe();
}

void CStrings::wipe() {
    for (auto& t : texts_) {
        // A plain memset just before the memory is freed could be optimized away; sodium_memzero
        // is not.
        if (t.bytes) sodium_memzero(t.bytes.get(), t.size);
    }
    texts_.clear();
}

Result<const char*> CStrings::add(std::string_view text) {
    auto checked = c_path(text);
    if (!checked) return Error{checked.error()};
    // The bytes get a heap block of their own, so growth of texts_ moves the pointer and not the
    // characters. A short std::string may keep its characters inside the object, and their address
    // would change.
    Owned owned{std::make_unique<char[]>(text.size() + 1), text.size() + 1};
    std::memcpy(owned.bytes.get(), text.data(), text.size());
    owned.bytes[text.size()] = '\0';
    // c_path returned a second copy of the text, which may be a password, so it is wiped as well.
    sodium_memzero(checked.value().data(), checked.value().size());
    const char* lasting = owned.bytes.get();
    texts_.push_back(std::move(owned));
    return lasting;
}

}  // namespace engine
