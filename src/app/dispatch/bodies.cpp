// The one list of command bodies: each module that brings commands adds its lines here.
#include "app/dispatch/bodies.h"

#include "app/dispatch/account_bodies.h"
#include "app/dispatch/account_wide_bodies.h"
#include "app/dispatch/assistance_bodies.h"
#include "app/dispatch/assistance_helper_bodies.h"
#include "app/dispatch/assistance_session_bodies.h"
#include "app/dispatch/auth_bodies.h"
#include "app/dispatch/auth_security_bodies.h"
#include "app/dispatch/book_bodies.h"
#include "app/dispatch/engine_bodies.h"
#include "app/dispatch/export_bodies.h"
#include "app/dispatch/host_bodies.h"
#include "app/dispatch/install_bodies.h"
#include "app/dispatch/mcp_bodies.h"
#include "app/dispatch/own_bodies.h"
#include "app/dispatch/picture_bodies.h"
#include "app/dispatch/shell_bodies.h"
#include "app/dispatch/status_bodies.h"
#include "app/dispatch/update_bodies.h"
#include "app/dispatch/window_bodies.h"

namespace app {

// Each line pairs a command name with its body. The wrapper follows the function's kind: a
// coroutine that returns an awaitable goes in AsyncBody, a plain function in SyncBody. The names
// are strings that the compiler does not check against the function, so a misspelt one still
// builds and leaves the intended command without a body.
void attach_all(dispatch::Dispatcher& d) {
    using namespace dispatch;
    // Answered by the dispatcher itself.
    d.attach("quit_app", SyncBody(quit_app));
    d.attach("set_close_to_tray", SyncBody(set_close_to_tray));
    d.attach("debug_log", SyncBody(debug_log));
    d.attach("engine_config", SyncBody(engine_config));
    d.attach("engine_permissions", SyncBody(engine_permissions));
    d.attach("auth_config", SyncBody(auth_config));
    d.attach("status_config", SyncBody(status_config));

    // The shell's texts and title-bar buttons.
    d.attach("set_shell_texts", SyncBody(set_shell_texts));
    d.attach("window_button", SyncBody(window_button));

    // The engine binding's synchronous commands.
    for (const char* view : {"engine_control", "engine_files_cancel", "engine_files_save",
                             "engine_focus", "engine_overlays", "engine_session_options",
                             "engine_stats", "engine_surface"})
        d.attach(view, SyncBody(engine_view_command));
    // From here on each name has a function of its own. The eight names in the loop above share
    // engine_view_command, so a change to that function reaches all eight.
    d.attach("engine_ask_permission", SyncBody(engine_ask_permission));
    d.attach("engine_end_session", SyncBody(engine_end_session));
    d.attach("engine_host_start", SyncBody(engine_host_start));
    d.attach("engine_host_stop", SyncBody(engine_host_stop));
    d.attach("engine_pair_address", SyncBody(engine_pair_address));
    d.attach("engine_reveal_log", SyncBody(engine_reveal_log));
    d.attach("engine_reveal_saved", SyncBody(engine_reveal_saved));

    // Engine commands on the runtime.
    d.attach("engine_answer", AsyncBody(engine_answer));
    // Bodies in this group are coroutines. Moving a command here from the synchronous group means
    // changing the function's return type as well as its wrapper.
    d.attach("engine_connect", AsyncBody(engine_connect));
    d.attach("engine_close", AsyncBody(engine_close));
    d.attach("engine_device_grants", AsyncBody(engine_device_grants));
    d.attach("engine_set_device_grant", AsyncBody(engine_set_device_grant));
    d.attach("engine_snapshot", AsyncBody(engine_snapshot));
    d.attach("engine_own_wallpaper", AsyncBody(engine_own_wallpaper));

    // The host's options, remembered viewers and block list.
    d.attach("engine_set_accept", AsyncBody(engine_set_accept));
    d.attach("engine_set_allow_agents", AsyncBody(engine_set_allow_agents));
    d.attach("engine_set_address_mode", AsyncBody(engine_set_address_mode));
    d.attach("engine_set_unattended", AsyncBody(engine_set_unattended));
    // Clearing is a command of its own, with its own body, not a special value passed to
    // engine_set_unattended.
    d.attach("engine_clear_unattended", AsyncBody(engine_clear_unattended));
    d.attach("engine_returning", AsyncBody(engine_returning));
    d.attach("engine_revoke_returning", AsyncBody(engine_revoke_returning));
    d.attach("engine_blocked", AsyncBody(engine_blocked));
    d.attach("engine_unblock", AsyncBody(engine_unblock));
    d.attach("engine_set_blocks", AsyncBody(engine_set_blocks));
    d.attach("engine_blocks_export", AsyncBody(engine_blocks_export));

    // The session pill and the request window.
    d.attach("show_session_pill", AsyncBody(show_session_pill));
    d.attach("hide_session_pill", AsyncBody(hide_session_pill));
    // Synchronous among coroutines: the wrapper goes by the function, not by the group it is
    // listed in.
    d.attach("pill_resize", SyncBody(pill_resize));
    // The pill and the request window share input_region, whose name matches neither command, so a
    // search for the command name ends at these two lines. A change to the function affects both
    // windows.
    d.attach("pill_input_region", AsyncBody(input_region));
    d.attach("incoming_input_region", AsyncBody(input_region));
    d.attach("incoming_window_ready", SyncBody(incoming_window_ready));
    d.attach("incoming_window_present", SyncBody(incoming_window_present));
    d.attach("incoming_resize", SyncBody(incoming_resize));
    d.attach("incoming_request_presented", AsyncBody(incoming_request_presented));

    // The account state.
    d.attach("book_check_owner", SyncBody(book_check_owner));
    // book_check_owner is attached on its own because it is synchronous, while the rows of
    // book_bodies() below are all wrapped in AsyncBody.
    d.attach("download_links", SyncBody(download_links));

    // The address book.
    for (const auto& [name, body] : book_bodies()) d.attach(name, AsyncBody(body));

    // Signing in, out and up, and the password reset.
    d.attach("auth_me", AsyncBody(auth_me));
    // The book commands in the loop above come from the table in book_bodies.cpp. A new coroutine
    // command of the address book gets its row there and needs no line here.
    d.attach("auth_retry_storage", AsyncBody(auth_retry_storage));
    d.attach("auth_sign_in", AsyncBody(auth_sign_in));
    d.attach("auth_verify", AsyncBody(auth_verify));
    // Cancels a storage retry under way, stops the engine if there is a binding, and only then
    // signs the client out.
    d.attach("auth_sign_out", AsyncBody(auth_sign_out));
    // Sign-up spans several commands: this one answers with a pending id, and auth_verify_email,
    // auth_resend, auth_confirm_totp and auth_finish_sign_up each take one back as an argument.
    d.attach("auth_sign_up", AsyncBody(auth_sign_up));
    d.attach("auth_verify_email", AsyncBody(auth_verify_email));
    d.attach("auth_resend", AsyncBody(auth_resend));
    d.attach("auth_confirm_totp", AsyncBody(auth_confirm_totp));
    d.attach("auth_finish_sign_up", AsyncBody(auth_finish_sign_up));
    d.attach("auth_reset_start", AsyncBody(auth_reset_start));
    // Needs the pending id that auth_reset_start answered with.
    d.attach("auth_reset_finish", AsyncBody(auth_reset_finish));

    // In-app updates.
    d.attach("updater_config", SyncBody(updater_config));
    // The configuration above is answered synchronously, while checking, downloading and
    // installing are coroutines.
    d.attach("updater_check", AsyncBody(updater_check));
    d.attach("updater_download", AsyncBody(updater_download));
    d.attach("updater_install", AsyncBody(updater_install));

    // Service status and release notes.
    d.attach("service_status", AsyncBody(service_status));
    d.attach("release_notes", AsyncBody(release_notes));

    // Diagnostics and the backup-codes export.
    d.attach("save_security_text", AsyncBody(save_security_text));

    // Remote help.
    d.attach("assistance_capabilities", AsyncBody(assistance_capabilities));
    // Status and indicator are the synchronous pair of this group; the other commands in it are
    // coroutines.
    d.attach("assistance_status", SyncBody(assistance_status));
    d.attach("assistance_indicator", SyncBody(assistance_indicator));
    d.attach("assistance_start", AsyncBody(assistance_start));
    d.attach("assistance_end", AsyncBody(assistance_end));
    d.attach("assistance_report", AsyncBody(assistance_report));
    d.attach("engine_assistance_connect", AsyncBody(engine_assistance_connect));
    d.attach("engine_assistance_cancel", AsyncBody(engine_assistance_cancel));

    // The account's devices, live sessions, security log, notifications and presence.
    d.attach("devices_list", AsyncBody(devices_list));
    d.attach("device_approve", AsyncBody(device_approve));
    d.attach("device_deny", AsyncBody(device_deny));
    d.attach("device_remove", AsyncBody(device_remove));
    d.attach("live_list", AsyncBody(live_list));
    d.attach("notifications_list", AsyncBody(notifications_list));
    d.attach("security_log", AsyncBody(security_log));
    d.attach("presence_query", AsyncBody(presence_query));
    d.attach("feedback_send", AsyncBody(feedback_send));

    // The security screen and QR sign-in.
    d.attach("auth_totp_setup", AsyncBody(auth_totp_setup));
    // Takes a pending id and a code, and answers with backup codes on success, as
    // auth_confirm_totp does during sign-up.
    d.attach("auth_totp_confirm", AsyncBody(auth_totp_confirm));
    // Shares its steps with account_delete: both take the password, a code and the "backup" flag,
    // and differ in the client method they call.
    d.attach("auth_totp_disable", AsyncBody(auth_totp_disable));
    // Also stops the engine, but only when the reply has "ok" set to true.
    d.attach("account_delete", AsyncBody(account_delete));
    // The QR bodies are declared in the same header as the authenticator ones but live in
    // auth_qr_bodies.cpp.
    d.attach("auth_qr_capabilities", AsyncBody(auth_qr_capabilities));
    d.attach("auth_qr_start", AsyncBody(auth_qr_start));
    d.attach("auth_qr_status", AsyncBody(auth_qr_status));
    d.attach("auth_qr_cancel", AsyncBody(auth_qr_cancel));
    d.attach("auth_qr_finish", AsyncBody(auth_qr_finish));
    d.attach("auth_qr_inspect", AsyncBody(auth_qr_inspect));
    d.attach("auth_qr_confirm", AsyncBody(auth_qr_confirm));
    d.attach("auth_qr_forget_preview", AsyncBody(auth_qr_forget_preview));

    // The agent side.
    d.attach("mcp_status", SyncBody(mcp_status));
    // The one coroutine among the agent commands; the rest of this group is synchronous.
    d.attach("mcp_set_enabled", AsyncBody(mcp_set_enabled));
    d.attach("mcp_set_access", SyncBody(mcp_set_access));
    d.attach("mcp_catalog", SyncBody(mcp_catalog));
    d.attach("mcp_revoke_client", SyncBody(mcp_revoke_client));
    d.attach("mcp_set_folders", SyncBody(mcp_set_folders));
    d.attach("mcp_set_full_log", SyncBody(mcp_set_full_log));
    d.attach("mcp_journal", SyncBody(mcp_journal));
    d.attach("mcp_answer_approval", SyncBody(mcp_answer_approval));
    d.attach("mcp_open_result", SyncBody(mcp_open_result));
    d.attach("mcp_take_control", SyncBody(mcp_take_control));
    d.attach("mcp_resume", SyncBody(mcp_resume));

    // The AI client installer.
    d.attach("mcp_clients", AsyncBody(mcp_clients));
    d.attach("mcp_install_preview", AsyncBody(mcp_install_preview));
    d.attach("mcp_install", AsyncBody(mcp_install));
    d.attach("mcp_uninstall", AsyncBody(mcp_uninstall));
    // The one synchronous command of the installer group.
    d.attach("mcp_snippet", SyncBody(mcp_snippet));
}

}  // namespace app
