// JSON output that never throws on ill-formed UTF-8.
#include "app/shell/json_text.h"

namespace shell {

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace shell
