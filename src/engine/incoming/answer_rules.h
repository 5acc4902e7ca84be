#pragma once
// The rules of an answer to the head request: the native rights a rights list gives, whether the
// engine's outcome answered the request as asked, the error text of one that did not, and the
// block entry of a requester declined with a block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/blocked.h"
#include "engine/incoming/pending.h"
#include "zn/zn.h"

namespace engine::incoming {

struct NativeRights {
    bool input = false;
    bool clipboard = false;
    bool files = false;
    bool operator==(const NativeRights&) const = default;
};

// By exact membership in a list already normalised (clipboard and files together).
NativeRights native_rights(const std::vector<std::string>& rights);

// The engine's code before it answered: a callback that never ran leaves it.
inline constexpr uint32_t kNotAnswered = 7;

// The outcome names this request, agrees with the code, and accepted with a session or declined.
bool answered(const AnswerResult& outcome, uint32_t code, uint64_t native_id, bool accept);

// The error text of a failed answer's code.
std::string_view answer_error(uint32_t code);

// The "block" argument of a decline.
struct BlockAnswer {
    std::optional<std::string> claimed;
    bool report = false;
};

struct BlockReport {
    std::vector<uint8_t> host_ticket;  // at most 256 bytes, never empty
    std::optional<std::string> claimed;
};

struct DeclinedBlock {
    blocked::Block block;
    std::optional<BlockReport> report;  // only when asked for and the requester had a ticket
};

// From the declined request's own facts (its fingerprint, identity key, signed name and device),
// so the block names the requester the user saw. None without a fingerprint: nothing could be
// refused by it.
std::optional<DeclinedBlock> declined_block(const Pending& declined, BlockAnswer answer,
                                            std::string_view since);

}  // namespace engine::incoming
