// The seven commands the dispatcher answers itself.
#include "app/dispatch/own_bodies.h"

#include "account/state.h"
#include "app/close_to_tray.h"
#include "app/config.h"
#include "app/shell/shell.h"
#include "desk/zh.h"
#include "engine/native/log.h"

namespace app::dispatch {

// The tag of the lines that come from the pages.
constexpr std::string_view kWebTag = "web";

Result quit_app(Call& call) {
    // The 0 is the exit code handed to the shell.
    call.shell().request_exit(0);
    return nlohmann::json(nullptr);
}

Result set_close_to_tray(Call& call) {
    CLOSE_TO_TRAY.store(call.args().flag("enabled"));
    return nlohmann::json(nullptr);
}

Result debug_log(Call& call) {
    engine::log_as(kWebTag, call.args().text("message"));
    return nlohmann::json(nullptr);
}

Result engine_config(Call&) {
    // Fixed answers: this program has both halves, so nothing is probed.
    return nlohmann::json{{"host", true}, {"viewer", true}};
}

Result engine_permissions(Call&) {
    // The comparisons turn the C functions' integers into JSON booleans; without them the page
    // would get numbers.
    return nlohmann::json{{"screen_recording", zh_can_capture() != 0},
                          {"accessibility", zh_can_control() != 0}};
}

Result auth_config(Call& call) {
    // Only whether an address is set, never the address itself. It is the account's own setting,
    // while status_config asks the program's configuration.
    return nlohmann::json(call.account().api_url().has_value());
}

Result status_config(Call&) {
    return nlohmann::json(config::api_url().has_value());
}

}  // namespace app::dispatch
