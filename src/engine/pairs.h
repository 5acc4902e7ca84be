#pragma once
// Paired viewers: the viewers this host lets come back by a shared pair secret, the text of
// "pairs.json", and the returning check over the pair aliases. Plain values: the running host keeps
// its list inside its locked state.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::pairs {

inline constexpr size_t kMaxPairs = 80;

struct Pair {
    std::string id;         // "p-" + key
    std::string key;        // the viewer's fingerprint text, compared byte for byte
    std::string viewer_pk;  // 64 lower-case hex digits
    std::string secret;  // 64 hex digits; a pair whose secret does not decode is dropped on reading
    std::string name;
    std::string device;
    std::string since;  // YYYY-MM-DDTHH:MM:SSZ

    Pair() = default;
    Pair(const Pair&) = default;
    Pair(Pair&&) = default;
    Pair& operator=(const Pair&) = default;
    Pair& operator=(Pair&&) = default;
    ~Pair();  // wipes the secret
    bool operator==(const Pair&) const = default;
};

// A pair as the user interface lists it.
struct Returning {
    std::string id, name, device, since;
};

// Exactly 64 hexadecimal digits (either case) as 32 bytes; none otherwise. Callers wipe a decoded
// secret when done.
std::optional<std::array<uint8_t, 32>> secret_of(std::string_view text);

class Pairs {
  public:
    // What a reader made of a file's text, and whether the text was readable at all. An unreadable
    // text reads as the empty list; the caller keeps the file aside before saving over it.
    struct Read;

    static Read read(std::string_view text);
    static Pairs from_text(std::string_view text);
    std::string to_text() const;

    // Replaces the entry with the same key in place, else appends while fewer than 80 are held.
    bool upsert(Pair pair);
    bool has_key(std::string_view key) const;
    // Whether the viewer with this key dialled one of its pair's aliases: indexes 0 to 15 of each
    // minute from minute - 2 to minute + 2, clamped to the 32-bit range. Never for alias 0.
    bool came_by(std::string_view key, uint64_t dialed, uint32_t minute) const;

    const std::vector<Pair>& entries() const { return entries_; }
    std::vector<Returning> returning() const;
    bool operator==(const Pairs&) const = default;

  private:
    std::vector<Pair> entries_;
};

struct Pairs::Read {
    Pairs pairs;
    bool readable = true;
};

}  // namespace engine::pairs
