// The 133 rows, and the router over them: names grouped by length at compile time, so that a name
// is compared only with the names of its own length.
#include "app/dispatch/table.h"

#include <algorithm>

namespace app::dispatch {
namespace {

// Short names for the enumerators, to keep each row of the table on one line.
constexpr Runs kMain = Runs::main;
constexpr Runs kRuntime = Runs::runtime;
constexpr ArgType kText = ArgType::text;
constexpr ArgType kFlag = ArgType::flag;
constexpr ArgType kInteger = ArgType::integer;
constexpr ArgType kNumber = ArgType::number;
constexpr ArgType kArray = ArgType::array;
constexpr ArgType kObject = ArgType::object;
constexpr ArgType kAny = ArgType::any;
constexpr ArgType kChannel = ArgType::channel;
// The third field of an argument that may be left out; an argument written without it keeps the
// field's default.
constexpr bool kOptional = true;

// Each row gives the name, where the body runs, a string of letters, the arguments and the kind of
// reply. The rows may stand in any order, since by_length sorts their indexes, but a row's
// position is the index route returns. Names must be distinct: route stops at the first match, so
// a second row of the same name would not be reached. The runtime rows declare body or
// reply_object as their reply.
constexpr Row kRows[] = {
    {"debug_log", kMain, "", {{"message", kText}}, Reply::null_value},
    {"hide_session_pill", kRuntime, "H", {{"assistanceId", kText, kOptional}}, Reply::body},
    {"incoming_input_region", kRuntime, "W", {{"rectangles", kArray}}, Reply::body},
    {"incoming_request_presented", kRuntime, "W", {{"req", kText}, {"windowRevision", kText}}, Reply::body},
    {"incoming_resize", kMain, "H", {{"height", kNumber}}, Reply::null_value},
    {"incoming_window_present", kMain, "W", {{"windowRevision", kText}}, Reply::null_value},
    {"incoming_window_ready", kMain, "W", {}, Reply::value},
    {"pill_input_region", kRuntime, "W", {{"rectangles", kArray}}, Reply::body},
    {"pill_resize", kMain, "H", {{"open", kFlag}}, Reply::object},
    {"quit_app", kMain, "H", {}, Reply::null_value},
    {"set_close_to_tray", kMain, "", {{"enabled", kFlag}}, Reply::null_value},
    {"set_shell_texts", kMain, "H", {{"title", kText}, {"open", kText}, {"copy", kText}, {"quit", kText}, {"menu", kObject, kOptional}}, Reply::null_value},
    {"show_session_pill", kRuntime, "H", {{"payload", kText}}, Reply::body},
    {"window_button", kMain, "W", {{"action", kText}}, Reply::null_value},
    {"release_notes", kRuntime, "H", {{"lang", kText}}, Reply::body},
    {"service_status", kRuntime, "", {}, Reply::body},
    {"status_config", kMain, "", {}, Reply::boolean},
    {"updater_check", kRuntime, "HU", {{"channel", kText}}, Reply::body},
    {"updater_config", kMain, "H", {}, Reply::boolean},
    {"updater_download", kRuntime, "U", {{"onProgress", kChannel}}, Reply::body},
    {"updater_install", kRuntime, "HU", {}, Reply::body},
    {"engine_answer", kRuntime, "HE", {{"req", kText}, {"accept", kFlag}, {"perms", kArray}, {"remember", kFlag, kOptional}, {"block", kObject, kOptional}}, Reply::body},
    {"engine_ask_permission", kMain, "H", {{"kind", kText}}, Reply::null_value},
    {"engine_blocked", kRuntime, "E", {}, Reply::body},
    {"engine_blocks_export", kRuntime, "HEA", {{"owner", kText, kOptional}}, Reply::body},
    {"engine_clear_unattended", kRuntime, "E", {}, Reply::body},
    {"engine_close", kRuntime, "HE", {{"id", kText}}, Reply::body},
    {"engine_config", kMain, "", {}, Reply::object},
    {"engine_connect", kRuntime, "HEA", {{"address", kText}, {"password", kText, kOptional}, {"relay", kFlag, kOptional}, {"pair", kObject, kOptional}, {"agent", kText, kOptional}, {"computer", kText, kOptional}, {"onState", kChannel}}, Reply::body},
    {"engine_control", kMain, "E", {{"id", kText}, {"key", kText}, {"value", kText}}, Reply::null_value},
    {"engine_device_grants", kRuntime, "EA", {}, Reply::body},
    {"engine_end_session", kMain, "E", {}, Reply::null_value},
    {"engine_files_cancel", kMain, "E", {{"id", kText}, {"save", kInteger}}, Reply::null_value},
    {"engine_files_save", kMain, "HE", {{"id", kText}, {"offer", kInteger}}, Reply::integer},
    {"engine_focus", kMain, "HE", {{"id", kText}}, Reply::null_value},
    {"engine_host_start", kMain, "HEA", {}, Reply::object},
    {"engine_host_stop", kMain, "H", {}, Reply::null_value},
    {"engine_overlays", kMain, "HE", {{"holes", kArray}, {"dim", kFlag}, {"returnFocus", kText, kOptional}}, Reply::null_value},
    {"engine_own_wallpaper", kRuntime, "", {}, Reply::body},
    {"engine_pair_address", kMain, "", {{"secret", kText}}, Reply::object},
    {"engine_permissions", kMain, "", {}, Reply::object},
    {"engine_returning", kRuntime, "E", {}, Reply::body},
    {"engine_reveal_log", kMain, "H", {}, Reply::null_value},
    {"engine_reveal_saved", kMain, "H", {{"path", kText}}, Reply::null_value},
    {"engine_revoke_returning", kRuntime, "E", {{"id", kText}}, Reply::body},
    {"engine_session_options", kMain, "E", {{"id", kText}, {"viewOnly", kFlag, kOptional}, {"clipboard", kFlag, kOptional}, {"gameMouse", kFlag, kOptional}, {"scroll", kNumber, kOptional}, {"smooth", kNumber, kOptional}}, Reply::null_value},
    {"engine_set_accept", kRuntime, "E", {{"on", kFlag}}, Reply::body},
    {"engine_set_address_mode", kRuntime, "E", {{"mode", kText}}, Reply::body},
    {"engine_set_allow_agents", kRuntime, "E", {{"on", kFlag}}, Reply::body},
    {"engine_set_blocks", kRuntime, "HEA", {{"owner", kText, kOptional}, {"entries", kArray}}, Reply::body},
    {"engine_set_device_grant", kRuntime, "EA", {{"id", kText}, {"revision", kInteger}, {"enabled", kFlag}, {"perms", kArray}}, Reply::body},
    {"engine_set_unattended", kRuntime, "E", {{"password", kText}}, Reply::body},
    {"engine_snapshot", kRuntime, "HE", {{"id", kText}}, Reply::body},
    {"engine_stats", kMain, "E", {{"id", kText}}, Reply::value},
    {"engine_surface", kMain, "HE", {{"id", kText}, {"rect", kObject, kOptional}}, Reply::null_value},
    {"engine_unblock", kRuntime, "E", {{"id", kText}}, Reply::body},
    {"assistance_capabilities", kRuntime, "H", {}, Reply::body},
    {"assistance_end", kRuntime, "HW", {}, Reply::body},
    {"assistance_indicator", kMain, "HW", {{"id", kText}}, Reply::null_value},
    {"assistance_report", kRuntime, "HW", {{"id", kText}, {"claimed", kText, kOptional}, {"details", kText}}, Reply::body},
    {"assistance_start", kRuntime, "HW", {}, Reply::body},
    {"assistance_status", kMain, "E", {}, Reply::value},
    {"engine_assistance_cancel", kRuntime, "HE", {{"attemptId", kText}}, Reply::body},
    {"engine_assistance_connect", kRuntime, "HEA", {{"attemptId", kText}, {"code", kText}, {"relay", kFlag, kOptional}, {"onState", kChannel}}, Reply::body},
    {"account_delete", kRuntime, "HA", {{"password", kText}, {"code", kText}, {"backup", kFlag}}, Reply::reply_object},
    {"auth_config", kMain, "A", {}, Reply::boolean},
    {"auth_confirm_totp", kRuntime, "A", {{"pending", kText}, {"code", kText}}, Reply::reply_object},
    {"auth_finish_sign_up", kRuntime, "HA", {{"pending", kText}, {"skipTotp", kFlag, kOptional}}, Reply::reply_object},
    {"auth_me", kRuntime, "A", {}, Reply::reply_object},
    {"auth_qr_cancel", kRuntime, "HA", {{"request", kText}}, Reply::reply_object},
    {"auth_qr_capabilities", kRuntime, "", {}, Reply::reply_object},
    {"auth_qr_confirm", kRuntime, "A", {{"owner", kText}}, Reply::reply_object},
    {"auth_qr_finish", kRuntime, "HA", {{"request", kText}}, Reply::reply_object},
    {"auth_qr_forget_preview", kRuntime, "A", {{"owner", kText}}, Reply::reply_object},
    {"auth_qr_inspect", kRuntime, "A", {{"payload", kText}}, Reply::reply_object},
    {"auth_qr_start", kRuntime, "HA", {{"request", kText}}, Reply::reply_object},
    {"auth_qr_status", kRuntime, "A", {{"request", kText}}, Reply::reply_object},
    {"auth_resend", kRuntime, "A", {{"pending", kText}}, Reply::reply_object},
    {"auth_reset_finish", kRuntime, "A", {{"pending", kText}, {"code", kText}, {"password", kText}}, Reply::reply_object},
    {"auth_reset_start", kRuntime, "HA", {{"email", kText}}, Reply::reply_object},
    {"auth_retry_storage", kRuntime, "H", {}, Reply::reply_object},
    {"auth_sign_in", kRuntime, "HA", {{"email", kText}, {"password", kText}}, Reply::reply_object},
    {"auth_sign_out", kRuntime, "HA", {}, Reply::reply_object},
    {"auth_sign_up", kRuntime, "HA", {{"email", kText}, {"password", kText}, {"terms", kFlag}, {"personalData", kFlag}, {"lang", kText}}, Reply::reply_object},
    {"auth_totp_confirm", kRuntime, "A", {{"pending", kText}, {"code", kText}}, Reply::reply_object},
    {"auth_totp_disable", kRuntime, "A", {{"password", kText}, {"code", kText}, {"backup", kFlag}}, Reply::reply_object},
    {"auth_totp_setup", kRuntime, "A", {{"password", kText}}, Reply::reply_object},
    {"auth_verify", kRuntime, "HA", {{"challenge", kText}, {"code", kText}, {"backup", kFlag}}, Reply::reply_object},
    {"auth_verify_email", kRuntime, "A", {{"pending", kText}, {"code", kText}}, Reply::reply_object},
    {"book_check_owner", kMain, "A", {{"owner", kText}}, Reply::reply_object},
    {"book_load", kRuntime, "A", {{"owner", kText}}, Reply::reply_object},
    {"book_new_recovery", kRuntime, "A", {{"owner", kText}}, Reply::reply_object},
    {"book_open", kRuntime, "A", {}, Reply::reply_object},
    {"book_own_host_binding", kRuntime, "AE", {{"owner", kText}, {"access_floors", kObject, kOptional}}, Reply::reply_object},
    {"book_picture_delete", kRuntime, "A", {{"owner", kText}, {"computerId", kText}}, Reply::reply_object},
    {"book_picture_get", kRuntime, "A", {{"owner", kText}, {"computerId", kText}, {"hash", kText}}, Reply::reply_object},
    {"book_picture_put", kRuntime, "A", {{"owner", kText}, {"computerId", kText}, {"jpeg", kText}}, Reply::reply_object},
    {"book_recover", kRuntime, "A", {{"owner", kText}, {"key", kText}}, Reply::reply_object},
    {"book_recovery_key", kRuntime, "A", {{"owner", kText}}, Reply::reply_object},
    {"book_recovery_key_saved", kRuntime, "A", {{"owner", kText}, {"key", kText}}, Reply::reply_object},
    {"book_save", kRuntime, "A", {{"owner", kText}, {"expected", kInteger}, {"book", kAny}}, Reply::reply_object},
    {"book_setup", kRuntime, "A", {{"owner", kText}}, Reply::reply_object},
    {"book_status", kRuntime, "A", {{"owner", kText}}, Reply::reply_object},
    {"book_viewer_key", kRuntime, "HA", {{"owner", kText}}, Reply::reply_object},
    {"book_watch", kRuntime, "HA", {{"owner", kText}}, Reply::reply_object},
    {"device_approve", kRuntime, "A", {{"id", kText}, {"code", kText}}, Reply::reply_object},
    {"device_deny", kRuntime, "A", {{"id", kText}}, Reply::reply_object},
    {"device_remove", kRuntime, "A", {{"id", kText}}, Reply::reply_object},
    {"devices_list", kRuntime, "A", {}, Reply::reply_object},
    {"download_links", kMain, "", {}, Reply::value},
    {"feedback_send", kRuntime, "HA", {{"message", kText}, {"contactOk", kFlag}, {"attach", kFlag}, {"lang", kText}}, Reply::reply_object},
    {"live_list", kRuntime, "A", {{"computers", kArray}}, Reply::reply_object},
    {"notifications_list", kRuntime, "A", {}, Reply::reply_object},
    {"presence_query", kRuntime, "A", {{"computers", kArray}}, Reply::reply_object},
    {"save_security_text", kRuntime, "H", {{"kind", kText}, {"text", kText}}, Reply::body},
    {"security_log", kRuntime, "A", {}, Reply::reply_object},
    {"mcp_answer_approval", kMain, "M", {{"id", kText}, {"answer", kText}}, Reply::null_value},
    {"mcp_catalog", kMain, "M", {{"computers", kArray}}, Reply::null_value},
    {"mcp_clients", kRuntime, "H", {}, Reply::body},
    {"mcp_install", kRuntime, "H", {{"client", kText}}, Reply::body},
    {"mcp_install_preview", kRuntime, "H", {{"client", kText}}, Reply::body},
    {"mcp_journal", kMain, "M", {{"limit", kInteger}}, Reply::array},
    {"mcp_open_result", kMain, "M", {{"request", kAny}, {"result", kObject}}, Reply::null_value},
    {"mcp_resume", kMain, "M", {{"session", kText}}, Reply::null_value},
    {"mcp_revoke_client", kMain, "M", {{"name", kText}, {"path", kText}}, Reply::value},
    {"mcp_set_access", kMain, "M", {{"computerId", kText}, {"on", kFlag}}, Reply::value},
    {"mcp_set_enabled", kRuntime, "HM", {{"on", kFlag}}, Reply::body},
    {"mcp_set_folders", kMain, "M", {{"uploadRoots", kArray}, {"downloadDir", kText, kOptional}}, Reply::value},
    {"mcp_set_full_log", kMain, "M", {{"on", kFlag}}, Reply::value},
    {"mcp_snippet", kMain, "H", {}, Reply::string},
    {"mcp_status", kMain, "M", {}, Reply::value},
    {"mcp_take_control", kMain, "M", {{"session", kText}}, Reply::null_value},
    {"mcp_uninstall", kRuntime, "H", {{"client", kText}}, Reply::body},
};
// The array takes its size from the rows, so adding or removing one without changing kCommandCount
// stops the build here. The arrays of ByLength are sized by that constant.
static_assert(std::size(kRows) == kCommandCount);

// The last eight bytes of a name of at least eight, read as one number. Names of one length
// mostly differ there, so one integer comparison turns most candidates away before a byte one.
constexpr uint64_t tail8(std::string_view name) {
    uint64_t out = 0;
    // For "debug_log", nine bytes long, i starts at 1 and the tail is "ebug_log"; for "quit_app"
    // it is the whole name. Eight shifts of eight bits fill the 64 exactly, with the first byte
    // highest. The cast to unsigned char keeps a byte above 127 from being sign-extended over the
    // bytes already gathered.
    for (size_t i = name.size() - 8; i < name.size(); ++i)
        out = (out << 8) | static_cast<unsigned char>(name[i]);
    return out;
}

// Row indexes ordered by name length, with each name's tail, and where each length's run starts.
struct ByLength {
    // The index of a row in kRows for each slot. One byte is enough for 133 rows; with more than
    // 256 the indexes would no longer fit, and this type and the casts in by_length would have to
    // grow.
    std::array<uint8_t, kCommandCount> order{};
    // Parallel to order: the same slot holds the tail of the same row, so route can turn a
    // candidate away without touching the row.
    std::array<uint64_t, kCommandCount> tail{};
    // The run of length len goes from start[len] up to, but not including, start[len + 1]. The two
    // extra elements are for length 0 and for the end of the longest run.
    std::array<uint8_t, kLongestName + 2> start{};
};

// Makes one pass over the rows for each length and appends the matches. For this table start[7] is
// 0, start[8] is 1 after "auth_me", start[9] is 2 after "quit_app", and start[10] is 7 after the
// five names of nine bytes.
constexpr ByLength by_length() {
    ByLength out;
    size_t at = 0;
    // Goes one past the longest name: no row has that length, so the last step only records where
    // the longest run ends, which route reads as start[len + 1].
    for (size_t len = 0; len <= kLongestName + 1; ++len) {
        // Recorded before the rows of this length are added. A length without names gets the same
        // value as the next one, which makes its run empty.
        out.start[len] = static_cast<uint8_t>(at);
        // Rescanning the rows for every length keeps rows of one length in table order, and costs
        // only compile time.
        for (size_t i = 0; i < kCommandCount; ++i) {
            if (kRows[i].name.size() != len) continue;
            // A 7-byte name has no eight-byte tail; it is compared whole.
            out.tail[at] = len >= 8 ? tail8(kRows[i].name) : 0;
            // The increment comes with the last write of the slot; done any earlier, the tail and
            // the index would land in different slots.
            out.order[at++] = static_cast<uint8_t>(i);
        }
    }
    return out;
}

// Being constexpr, the index is built by the compiler: there is no start-up work, nothing to lock
// between threads, and a write past one of its arrays would fail the build.
constexpr ByLength kByLength = by_length();

// Guards the two length constants, which are kept apart from the rows. A name outside them would
// compile into the table, yet route would refuse it by its length before looking.
constexpr bool lengths_in_range() {
    for (const Row& r : kRows)
        if (r.name.size() < kShortestName || r.name.size() > kLongestName) return false;
    return true;
}
static_assert(lengths_in_range());

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it. The
// index from route counts into this same span.
std::span<const Row> rows() {
    return kRows;
}

// Gives the row's index, or nothing for an unknown name. For "book_open" the length 9 selects
// slots 2 to 6; the tails of "debug_log" and "book_load" differ from "ook_open", slot 4 matches,
// and the name is then compared whole.
std::optional<size_t> route(std::string_view name) {
    const size_t len = name.size();
    // Needed for safety as well as speed: the name comes from the caller and can have any length,
    // and a longer one would read past the end of start. An empty name also ends here.
    if (len < kShortestName || len > kLongestName) return std::nullopt;
    // Must follow the same rule as by_length, 0 below eight bytes included, or names in the table
    // would no longer be found.
    const uint64_t tail = len >= 8 ? tail8(name) : 0;
    for (size_t k = kByLength.start[len]; k < kByLength.start[len + 1]; ++k) {
        // A different tail proves a different name, so nothing in the table is missed by skipping
        // it.
        if (kByLength.tail[k] != tail) continue;
        const size_t i = kByLength.order[k];
        // An equal tail is not yet an equal name: "xook_open" has the length and the tail of
        // "book_open", and only this comparison turns it away. Passing no end for the second range
        // is sound because every name in the run has exactly len bytes.
        if (std::equal(name.begin(), name.end(), kRows[i].name.begin())) return i;
    }
    return std::nullopt;
}

// Two values only: whatever is not main reads as runtime, so a third enumerator would need a case
// of its own here.
std::string_view runs_text(Runs runs) {
    return runs == Runs::main ? "main" : "runtime";
}

std::string_view type_text(ArgType type) {
    // No default label, so a compiler that warns about unhandled enumerators can point here when
    // an argument type is added.
    switch (type) {
        case ArgType::text: return "string";
        case ArgType::flag: return "boolean";
        case ArgType::integer: return "integer";
        case ArgType::number: return "number";
        case ArgType::array: return "array";
        case ArgType::object: return "object";
        case ArgType::any: return "any";
        case ArgType::channel: return "channel";
    }
    // Reached only by a value that none of the cases names; it also gives the function a result on
    // every path.
    return "?";
}

std::string_view reply_text(Reply reply) {
    // The words differ from the enumerators in two places: null_value reads "null" and
    // reply_object reads "reply". As above, the missing default lets the compiler report a new
    // kind of reply.
    switch (reply) {
        case Reply::null_value: return "null";
        case Reply::boolean: return "boolean";
        case Reply::integer: return "integer";
        case Reply::string: return "string";
        case Reply::array: return "array";
        case Reply::object: return "object";
        case Reply::value: return "value";
        case Reply::reply_object: return "reply";
        case Reply::body: return "body";
    }
    return "?";
}

}  // namespace app::dispatch
