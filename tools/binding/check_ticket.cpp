// check-ticket: parses the host's facts and keys from the arguments and checks the ticket.
#include "check_ticket.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>

#include "base/hex.h"
#include "engine/host_ticket.h"

namespace tool {
namespace {

namespace ht = engine::host_ticket;

// Parses a plain decimal number. The digit test comes first because strtoull would also take
// leading spaces and a sign, and would wrap "-1" to a huge value.
std::optional<uint64_t> number(const std::string& text) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer text is refused
    // even when it is only padded with zeros.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number. A 20-digit text such as 99999999999999999999 gets this far and is
    // refused here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return static_cast<uint64_t>(v);
}

// "KIDHEX:PUBHEX": 16 hex digits (the ticket's bytes 2..9 in order) and 64.
std::optional<ht::ServiceKey> key_of(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::array<uint8_t, 8> kid{};
    ht::ServiceKey key;
    if (!base::from_hex_into(std::string_view(text).substr(0, colon), kid) ||
        !base::from_hex_into(std::string_view(text).substr(colon + 1), key.pk)) {
        return std::nullopt;
    }
    // The first byte is the lowest: starting at byte 7 leaves byte 0 in the low eight bits, so
    // "0100000000000000" gives kid 1.
    for (int i = 7; i >= 0; --i) key.kid = key.kid << 8 | kid[static_cast<size_t>(i)];
    return key;
}

struct Facts {
    uint64_t host_id = 0, now = 0;
    std::array<uint8_t, 32> viewer{};
    std::vector<ht::ServiceKey> keys;
};

// Reads name and value pairs in any order. A known name with a bad value matches no branch and
// ends in the same refusal as an unknown name. A repeated --key adds a key; for the other names
// the last value wins.
std::optional<Facts> facts_of(const std::vector<std::string>& args) {
    Facts f;
    // These record that a fact was given, since 0 is a value number() accepts.
    bool host = false, viewer = false, now = false;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        if (name == "--host-id" && number(value)) {
            f.host_id = *number(value);
            host = true;
        } else if (name == "--now" && number(value)) {
            f.now = *number(value);
            now = true;
        } else if (name == "--viewer-key" && base::from_hex_into(value, f.viewer)) {
            viewer = true;
        } else if (auto key = name == "--key" ? key_of(value) : std::nullopt) {
            f.keys.push_back(*key);
        } else {
            return std::nullopt;
        }
    }
    // The loop skips a last name without a value, so the odd count is caught here. Having no --key
    // at all is allowed.
    if (args.size() % 2 != 0 || !host || !viewer || !now) return std::nullopt;
    return f;
}

}  // namespace

int check_ticket(const std::vector<std::string>& args) {
    const auto facts = facts_of(args);
    if (!facts) {
        std::fputs(
            "usage: halvane-binding check-ticket --host-id N --viewer-key HEX --now S "
            "[--key KIDHEX:PUBHEX]... < TICKET\n",
            stderr);
        return 2;
    }
    std::cin >> std::noskipws;
    // Takes the raw bytes up to the end of input, so a trailing newline would count as part of the
    // ticket.
    const std::vector<uint8_t> ticket{std::istreambuf_iterator<char>(std::cin), {}};
    const auto r = ht::check(ticket, facts->keys, facts->host_id, facts->viewer, facts->now);
    switch (r.kind) {
        case ht::TicketCheck::Kind::identified:
            std::printf("identified %s %u %d\n", r.name.c_str(), unsigned{r.age_days},
                        r.agent ? 1 : 0);
            break;
        case ht::TicketCheck::Kind::unknown_key:
            std::puts("unknown-key");
            break;
        case ht::TicketCheck::Kind::invalid:
            std::puts("invalid");
            break;
    }
    // The verdict is only in the printed line: "invalid" and "unknown-key" also exit with 0.
    return 0;
}

}  // namespace tool
