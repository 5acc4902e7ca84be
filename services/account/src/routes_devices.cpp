// The account's device routes: the list (the caller marked "current"), and approval, denial and
// removal, each limited to devices of the caller's account.
#include "account/b64_field.h"
#include "account/book.h"
#include "account/crypto.h"
#include "service.h"
#include "service_util.h"

namespace acctsvc {
namespace {

using nlohmann::json;

HttpReply internal() {
    return problem_reply(500, "internal");
}

// A device counts as pending while it holds no copy of a book key that other devices hold.
bool pending(const DeviceRow& row, bool any_copy) {
    // With no copies at all, as in set-up, nobody is pending. Once device A holds a copy, device B
    // without one is pending until it gets its own.
    return any_copy && !row.holds_copy;
}

bool any_copy(const std::vector<DeviceRow>& rows) {
    for (const DeviceRow& row : rows) {
        if (row.holds_copy) return true;
    }
    return false;
}

// The result points into rows, so it is valid only while that vector lives unchanged. An unknown
// id gives nullptr, which callers answer with 404.
const DeviceRow* find(const std::vector<DeviceRow>& rows, const std::string& id) {
    // The loop variable has to be a reference: the address of a copy would dangle after the
    // return.
    for (const DeviceRow& row : rows) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

}  // namespace

HttpReply Service::devices_get(const Caller& caller, const json&, uint64_t now_s) {
    const auto rows = store_.devices_of(caller.token->account_id, static_cast<int64_t>(now_s));
    if (!rows) return internal();
    // Worked out once over the whole list, because whether one device is pending depends on what
    // the others hold.
    const bool copies = any_copy(*rows);
    json list = json::array();
    for (const DeviceRow& row : *rows) {
        list.push_back({{"id", row.id},
                        {"name", row.device.name},
                        {"platform", row.device.platform},
                        {"status", pending(row, copies) ? "pending" : "active"},
                        {"created_at", util::utc_text(row.created)},
                        {"last_seen_at", util::utc_text(row.last_seen)},
                        {"current", row.thumbprint == caller.thumbprint},
                        {"wrap_key", account::api::b64(row.device.wrap_key)}});
    }
    return json_reply({{"devices", std::move(list)}});
}

// Stores the wrapped book key sent by the caller as the target's copy, which ends its pending
// state. The caller must hold a copy itself, and the target is found by the id in the route.
HttpReply Service::device_approve(const Caller& caller, const json& body, uint64_t now_s) {
    const auto wrapped = account::book::read_wrapped(body);
    if (!wrapped || wrapped->wrapped_key.size() != account::crypto::kWrappedBytes)
        return problem_reply(400, "bad-request");
    const std::string& account = caller.token->account_id;
    const auto own = store_.book_copy(account, caller.thumbprint);
    if (own.failed) return internal();
    if (!own.value) return problem_reply(403, "device-pending");
    const auto rows = store_.devices_of(account, static_cast<int64_t>(now_s));
    if (!rows) return internal();
    const DeviceRow* target = find(*rows, caller.param);
    // An unknown id and a device that is not pending get the same 404. The second case keeps an
    // approval from replacing the copy of a device that already has one.
    if (!target || !pending(*target, any_copy(*rows))) return problem_reply(404, "not-found");
    if (!store_.put_book_copy(account, target->thumbprint, wrapped->wrapped_key)) return internal();
    log_event(account, "device-approved", caller, target->device.name, now_s);
    // Sent after the copy is stored, so a client that reloads the list on this event finds the new
    // status.
    devices_changed(account);
    return empty_reply();
}

// Removes a device only while it is pending; one that holds a copy, or any device during set-up,
// can be removed only through device_remove.
HttpReply Service::device_deny(const Caller& caller, const json&, uint64_t now_s) {
    const std::string& account = caller.token->account_id;
    const auto rows = store_.devices_of(account, static_cast<int64_t>(now_s));
    if (!rows) return internal();
    const DeviceRow* target = find(*rows, caller.param);
    if (!target || !pending(*target, any_copy(*rows))) return problem_reply(404, "not-found");
    if (!store_.remove_device(account, target->thumbprint)) return internal();
    // The name is still at hand after the removal, since target points into the rows read before
    // it.
    log_event(account, "device-denied", caller, target->device.name, now_s);
    devices_changed(account);
    return empty_reply();
}

// Takes a device in either status, and the id may be the caller's own, as nothing here sets the
// current device apart.
HttpReply Service::device_remove(const Caller& caller, const json&, uint64_t now_s) {
    const std::string& account = caller.token->account_id;
    const auto rows = store_.devices_of(account, static_cast<int64_t>(now_s));
    if (!rows) return internal();
    const DeviceRow* target = find(*rows, caller.param);
    if (!target) return problem_reply(404, "not-found");
    if (!store_.remove_device(account, target->thumbprint)) return internal();
    log_event(account, "device-removed", caller, target->device.name, now_s);
    devices_changed(account);
    return empty_reply();
}

}  // namespace acctsvc
