#pragma once
// The block list: the viewers this host refuses, by key or by signed account, and the text of
// "blocked.json". Plain values: the running host keeps its list inside its locked state.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine::blocked {

inline constexpr size_t kMaxBlocks = 1024;

struct Block {
    std::string id;                      // "b-" + key
    std::string key;                     // the viewer's fingerprint text, compared byte for byte
    std::string viewer_pk;               // 64 hex digits; an entry that does not decode is left out
    std::optional<std::string> account;  // compared ignoring ASCII case
    std::string device;
    std::string since;  // YYYY-MM-DDTHH:MM:SSZ
    bool reported = false;
    bool operator==(const Block&) const = default;
};

// A block as the user interface shows it: name is the account, else the device.
struct Blocked {
    std::string id, name, device, since;
    bool reported = false;
};

class Blocks {
  public:
    struct Read;

    static Read read(std::string_view text);
    static Blocks from_text(std::string_view text);
    std::string to_text() const;
    static Blocks from_entries(std::vector<Block> entries);

    // Removes the key's entries, drops the oldest while 1024 or more remain, appends.
    void add(Block block);
    // Removes the first entry with exactly this id; false when there is none.
    bool remove_id(std::string_view id);
    // Marks the first entry of the key as reported; false when there is none.
    bool mark_reported(std::string_view key);
    // By key (an empty key never matches) or by account ignoring ASCII case.
    bool refuses(std::string_view key, const std::optional<std::string>& account) const;

    const std::vector<Block>& entries() const;
    // Newest first.
    std::vector<Blocked> shown() const;
    bool operator==(const Blocks& other) const { return entries() == other.entries(); }

  private:
    // Shared by copies and never changed in place (a change makes a new list), so that a copy
    // taken under the host state lock costs no more than a pointer: the file's text, the keys for
    // the engine and the comparisons are made from the copy after the lock is gone.
    std::shared_ptr<const std::vector<Block>> entries_;
};

struct Blocks::Read {
    Blocks blocks;
    bool readable = true;
};

// One block entry from its JSON object (the file's and the address book's form); none when a
// required member is missing or a member has the wrong type.
std::optional<Block> block_from_json(const nlohmann::json& object);

// A new, unreported block of this viewer. Checks nothing: the caller gives a non-empty key and the
// current time.
Block block_of(std::string_view key, const std::array<uint8_t, 32>& viewer_pk,
               const std::optional<std::string>& account, std::string_view device,
               std::string_view since);

}  // namespace engine::blocked
