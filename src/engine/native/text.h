#pragma once
// Texts between the binding and the engine's C interface: paths handed to the engine as C
// strings, and the fixed-size character fields the engine fills.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native/result.h"

namespace engine {

// The path's bytes as a C string (c_str() of the result). Paths are bytes on Linux, so nothing is
// replaced: the engine opens exactly the folder the binding reads. Fails only for an embedded
// NUL, which no C string can carry.
Result<std::string> c_path(std::string_view path);

// "nul byte found in provided data at position: {}" for a text holding a NUL, else none.
std::optional<std::string> nul_found(std::string_view text);

// The bytes of an engine-filled field up to its first NUL (the whole field when it has none),
// each invalid UTF-8 sequence replaced by U+FFFD.
std::string text(std::span<const char> field);

// An optional "+" followed by decimal digits only, within 64 bits; none otherwise (empty, a lone
// sign, another character, an overflow).
std::optional<uint64_t> decimal_u64(std::string_view text);

// C strings handed to the engine's start calls, owned for as long as the engine may read them:
// each keeps its address until the holder goes, and is wiped then (one may be a password).
class CStrings {
  public:
    CStrings() = default;
    CStrings(CStrings&&) noexcept = default;
    CStrings& operator=(CStrings&&) noexcept;
    CStrings(const CStrings&) = delete;
    CStrings& operator=(const CStrings&) = delete;
    ~CStrings();

    // A lasting C string of the text's bytes, or c_path's error for an embedded NUL.
    Result<const char*> add(std::string_view text);

  private:
    void wipe();
    struct Owned {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Owned> texts_;
};

}  // namespace engine
