#pragma once
// The place protocol's lines: one JSON object per line, a request ("state", "list", "fetch")
// from the file manager's extension and the answers to it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desk/place_model.h"

namespace desk::place {

inline constexpr size_t kMaxLine = 4094;  // request bytes before the line feed

struct Request {
    enum class Op { state, list, fetch } op = Op::state;
    uint32_t c = 0;                 // the copy; 0 when missing
    std::optional<std::string> to;  // fetch: where to write
    std::optional<int64_t> i;       // fetch: a listing entry, from 1
    std::optional<int64_t> k;       // fetch: a top item, from 0
};

// The request of one line (without its line feed): a JSON object with a known string "op";
// "c" an unsigned 32-bit number, "i" and "k" integers, "to" any JSON (a fetch checks it).
// Nothing for anything else: the connection is closed unanswered.
std::optional<Request> parse_request(std::string_view line);

// Answers, each a compact JSON object with its line feed. Names that are not UTF-8 read "_".
std::string answer_state(const Model& m, uint32_t run);
std::string answer_error(std::string_view word);  // "gone", "failed", "session"
// {"entries":[...]} of a checked listing, handed to `write` in pieces of about 64 KiB; false as
// soon as a write fails.
bool answer_entries(const std::vector<uint8_t>& listing,
                    const std::function<bool(const std::string&)>& write);
std::string answer_got(uint64_t got, uint64_t total);
std::string answer_done(uint64_t mtime_ms);

}  // namespace desk::place
