// Remembered viewers and the block list: the listings, the user's removals, and the list the
// address book holds for this computer.
#include "engine/native/host_lists.h"

#include <atomic>
#include <functional>
#include <mutex>

#include "account/client.h"
#include "app/dispatch/arg_text.h"
#include "engine/native/assistance.h"
#include "engine/native/folders.h"
#include "engine/native/host_start.h"
#include "engine/native/store_write.h"

namespace engine {
namespace {

using nlohmann::json;

// Lists, edits and exports the remembered viewers and the block list. With a host running, the
// work goes through with_host to its HostShared, which holds the lists, saves them and informs the
// endpoint. When no host is started, set_blocks and export_blocks use the files in the host state
// folder instead, while the listings and single removals answer the error. read_block_entries
// turns a command's JSON into the blocks that set_blocks takes, and check_book_owner tests whether
// the given owner may act for this computer.
const std::string kUnauthorized = "unauthorized";

// Goes through the text that is also written to disk, so an exported list has the same members as
// the stored one.
json entries_json(const blocked::Blocks& blocks) {
    return json::parse(blocks.to_text());
}

// The reader's message of one element, or none when it reads.
std::optional<std::string> element_error(const json& e) {
    using app::dispatch::Expected;
    using app::dispatch::mismatch;
    // Checked first, because a lookup by name in something that is not an object finds nothing and
    // would be reported as a missing field. After that the first problem found is the one
    // answered.
    if (!e.is_object()) return mismatch(e, "struct Block");
    for (const char* key : {"id", "key", "viewer_pk", "device", "since"}) {
        const auto it = e.find(key);
        if (it == e.end()) return std::string("missing field `") + key + "`";
        if (!it->is_string()) return mismatch(*it, Expected::string);
    }
    // The account may be absent, null or a string. The reported flag below is stricter: it may be
    // absent, but null is refused.
    if (const auto it = e.find("account"); it != e.end() && !it->is_null() && !it->is_string())
        return mismatch(*it, Expected::string);
    if (const auto it = e.find("reported"); it != e.end() && !it->is_boolean())
        return mismatch(*it, Expected::boolean);
    return std::nullopt;
}

// A removal by id from one of the running host's lists: the store written when an entry went, or
// when its last write failed (the next command that touches a store writes it again), then the
// endpoint told when an entry went.
std::optional<std::string> remove_entry(Engine& engine,
                                        const std::function<bool(HostInner&)>& remove,
                                        std::atomic<bool> HostShared::*unsaved,
                                        std::optional<std::string> (HostShared::*save)(),
                                        void (HostShared::*tell)()) {
    auto held = with_host(engine);
    if (!held) return held.error();
    HostShared& shared = *held.value();
    // The lock on inner ends with this statement. It has to, because the save and tell members
    // called below lock inner themselves.
    const bool removed = remove(*shared.inner.lock());
    // If an earlier removal changed the list but its write failed, repeating it finds no entry,
    // yet unsaved is still set. The file is then written again and the outcome answered, where
    // returning early would report a success the disk does not show.
    if (!removed && !(shared.*unsaved).load()) return std::nullopt;
    auto failed = (shared.*save)();
    // Runs even when the save failed: the endpoint follows the list in memory, and the caller
    // still gets the write's error.
    if (removed) (shared.*tell)();
    return failed;
}

}  // namespace

Result<json> engine_returning(Engine& engine) {
    return with_host(engine, [](HostShared& shared) -> Result<json> {
        json out = json::array();
        auto in = shared.inner.lock();
        // Only these four members go out; the pair's secret stays in the engine.
        for (const auto& p : in->pairs.entries())
            out.push_back(
                {{"id", p.id}, {"name", p.name}, {"device", p.device}, {"since", p.since}});
        return out;
    });
}

std::optional<std::string> engine_revoke_returning(Engine& engine, std::string_view id) {
    return remove_entry(
        engine, [&](HostInner& in) { return in.pairs.remove_id(id); }, &HostShared::pairs_unsaved,
        &HostShared::save_pairs, &HostShared::addressing);
}

Result<json> engine_blocked(Engine& engine) {
    return with_host(engine, [](HostShared& shared) -> Result<json> {
        json out = json::array();
        // The block's key and the viewer's public key are not part of the listing; an entry is
        // removed later by its id.
        for (const auto& b : shared.inner.lock()->blocks.shown())
            out.push_back({{"id", b.id},
                           {"name", b.name},
                           {"device", b.device},
                           {"since", b.since},
                           {"reported", b.reported}});
        return out;
    });
}

std::optional<std::string> engine_unblock(Engine& engine, std::string_view id) {
    return remove_entry(
        engine, [&](HostInner& in) { return in.blocks.remove_id(id); }, &HostShared::blocks_unsaved,
        &HostShared::save_blocks, &HostShared::blocking);
}

Result<std::vector<blocked::Block>> read_block_entries(std::string_view command,
                                                       const json& entries) {
    std::vector<blocked::Block> out;
    for (const auto& e : entries) {
        // Two stages: element_error finds missing or wrongly typed members and can name them, then
        // block_from_json may still refuse the values, which gives the general "invalid value".
        // One bad element fails the whole list, so a partial list never reaches the caller.
        if (auto error = element_error(e))
            return Error{app::dispatch::invalid_args(command, "entries", *error)};
        auto block = blocked::block_from_json(e);
        if (!block) return Error{app::dispatch::invalid_args(command, "entries", "invalid value")};
        out.push_back(std::move(*block));
    }
    return out;
}

std::optional<std::string> check_book_owner(Binding& b, const std::optional<std::string>& owner) {
    // Active assistance is answered before the owner is looked at, so its code wins even when no
    // owner is given. A missing owner and a missing client share one code.
    if (assistance::active(b.engine)) return std::string("temporary_identity_busy");
    if (!owner) return kUnauthorized;
    auto client = b.services ? b.services->client() : nullptr;
    if (!client) return kUnauthorized;
    // The guard of the owner step ends with it: the host lock is taken only afterwards, as the
    // device grant change, which takes the host lock first, needs.
    auto checked = client->prepare_native_book_owner<bool>(
        *owner,
        [](const account::crypto::Key&,
           const std::string&) -> account::Result<bool, account::StepError> { return true; });
    // The step passed in ignores its arguments and answers true, so a failure here comes from the
    // client's own preparation, and just its code is handed on.
    if (!checked) return checked.error().code;
    return std::nullopt;
}

std::optional<std::string> set_blocks(Binding& b, std::vector<blocked::Block> entries) {
    auto held = with_host(b.engine);
    // A running host compares the new list with its own, drops the pairs of newly blocked viewers
    // and updates the endpoint, none of which the file write below does.
    if (held) return held.value()->set_blocks(std::move(entries));
    // Only "not started" leads on to the file. Any other error is answered as it is, without
    // touching the stored list.
    if (held.error() != kHostNotStarted) return held.error();
    auto folder = state_dir(b.app.folders(), "host");
    if (!folder) return folder.error();
    const std::string path = folder.value() + "/blocked.json";
    // The lock belongs to the path, as in HostShared::save_blocks, so writers of the same file
    // take turns.
    std::lock_guard store(store_lock(path));
    return write_whole(path, blocked::Blocks::from_entries(std::move(entries)).to_text());
}

Result<json> export_blocks(Binding& b) {
    auto exported = with_host(b.engine, [](HostShared& shared) -> Result<json> {
        return entries_json(shared.inner.lock()->blocks);
    });
    // A list from the running host and an error other than "not started" both return here; the
    // stored file is read only when no host holds the list.
    if (exported || exported.error() != kHostNotStarted) return exported;
    auto folder = state_dir(b.app.folders(), "host");
    if (!folder) return Error{folder.error()};
    return entries_json(load_blocks(folder.value()));
}

}  // namespace engine
