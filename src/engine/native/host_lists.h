#pragma once
// The running host's remembered viewers and block list as the user edits them, and the block list
// carried between this computer and the account's address book (also while the host is stopped,
// directly on blocked.json).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/blocked.h"
#include "engine/native/result.h"
#include "engine/native/services.h"

namespace engine {

// engine_returning: [{"id","name","device","since"}] in stored order.
Result<nlohmann::json> engine_returning(Engine& engine);
// engine_revoke_returning: the pair gone, pairs.json written, the addressing handed over again.
// None (also for an unknown id) or the write's error text.
std::optional<std::string> engine_revoke_returning(Engine& engine, std::string_view id);
// engine_blocked: [{"id","name","device","since","reported"}], newest first.
Result<nlohmann::json> engine_blocked(Engine& engine);
// engine_unblock: the entry gone, blocked.json written, the endpoint told.
std::optional<std::string> engine_unblock(Engine& engine, std::string_view id);

// The "entries" argument of engine_set_blocks, each element read as a block: the dispatcher's
// argument error naming the reader's message ("missing field `since`", "invalid type: ...").
Result<std::vector<blocked::Block>> read_block_entries(std::string_view command,
                                                       const nlohmann::json& entries);

// The checks of the owner-bound block rows: "temporary_identity_busy", "unauthorized", the
// book-owner check's failure code. The identity guard is released before the answer, so that the
// caller may take the host lock after it.
std::optional<std::string> check_book_owner(Binding& binding,
                                            const std::optional<std::string>& owner);

// engine_set_blocks after its checks: the running host's list replaced, or blocked.json of the
// stopped host written under the store's lock.
std::optional<std::string> set_blocks(Binding& binding, std::vector<blocked::Block> entries);
// engine_blocks_export after its checks: the whole entries, oldest first.
Result<nlohmann::json> export_blocks(Binding& binding);

}  // namespace engine
