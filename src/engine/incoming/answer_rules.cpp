// The rules of an answer to the head request.
#include "engine/incoming/answer_rules.h"

#include <algorithm>
#include <array>

#include "engine/native/text.h"

namespace engine::incoming {
namespace {

// Maps a rights list to native flags, an engine outcome to answered or not, a code to its error
// text, and a declined request to a block entry. The functions share no state, so each result
// depends on the arguments alone. They take no locks and send nothing; a caller acts on what they
// return.
bool has(const std::vector<std::string>& rights, std::string_view right) {
    return std::ranges::find(rights, right) != rights.end();
}

}  // namespace

NativeRights native_rights(const std::vector<std::string>& rights) {
    return {has(rights, "input"), has(rights, "clipboard"), has(rights, "files")};
}

bool answered(const AnswerResult& outcome, uint32_t code, uint64_t native_id, bool accept) {
    // A matching code is not enough: with accept set, code 0 and the right ask number but session
    // number 0 is still not answered.
    if (outcome.code != code || outcome.ask_number != native_id) return false;
    return accept ? code == 0 && outcome.session_number != 0 : code == 1;
}

std::string_view answer_error(uint32_t code) {
    switch (code) {
        case 3:
            return "request-not-head";
        case 4:
            return "request-expired";
        case 5:
            return "host-busy";
        case 7:
            return "request-cancelled";
        // Codes 0 and 1 land here too, for instance when code 0 came with another request's
        // number.
        default:
            return "request-stale";
    }
}

std::optional<DeclinedBlock> declined_block(const Pending& declined, BlockAnswer answer,
                                            std::string_view since) {
    const std::string fingerprint = text(declined.peer.fingerprint);
    if (fingerprint.empty()) return std::nullopt;
    std::array<uint8_t, 32> key{};
    std::copy(std::begin(declined.peer.viewer_key), std::end(declined.peer.viewer_key),
              key.begin());
    std::optional<std::string> account;
    if (declined.identity) account = declined.identity->name;
    DeclinedBlock out{blocked::block_of(fingerprint, key, account, text(declined.peer.name), since),
                      std::nullopt};
    const auto ticket = ticket_of(declined.peer);
    // Without a ticket the block entry is still returned, just with no report attached.
    if (answer.report && !ticket.empty()) {
        out.report = BlockReport{{ticket.begin(), ticket.end()}, std::move(answer.claimed)};
    }
    return out;
}

}  // namespace engine::incoming
