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

std::string text(std::span<const char> field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return base::lossy_utf8(
        std::string_view(field.data(), static_cast<size_t>(end - field.begin())));
}

CStrings& CStrings::operator=(CStrings&& other) noexcept {
    if (this != &other) {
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
        if (t.bytes) sodium_memzero(t.bytes.get(), t.size);
    }
    texts_.clear();
}

Result<const char*> CStrings::add(std::string_view text) {
    auto checked = c_path(text);
    if (!checked) return Error{checked.error()};
    Owned owned{std::make_unique<char[]>(text.size() + 1), text.size() + 1};
    std::memcpy(owned.bytes.get(), text.data(), text.size());
    owned.bytes[text.size()] = '\0';
    sodium_memzero(checked.value().data(), checked.value().size());
    const char* lasting = owned.bytes.get();
    texts_.push_back(std::move(owned));
    return lasting;
}

}  // namespace engine
