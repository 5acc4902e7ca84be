// The manager's hooks as page events.
#include "mcp/side/ui_hooks.h"

namespace mcp {
namespace {

using nlohmann::json;

json or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

}  // namespace

void UiHooks::open(uint64_t request, const std::string& computer_id, const std::string& agent) {
    app_.emit("mcp-open", json{{"request", request}, {"computer_id", computer_id}, {"agent", agent}});
}

void UiHooks::close(const std::string& session) {
    app_.emit("mcp-close", json{{"session", session}});
}

void UiHooks::approve(const std::string& id, const std::string& name, const std::string& version,
                      const std::string& path) {
    // The window is asked forward first, so the prompt is in front when the page shows it.
    if (show_main_) show_main_();
    app_.emit("mcp-approve", json{{"id", id}, {"name", name}, {"version", version}, {"path", path}});
}

void UiHooks::session(const std::string& session, const std::optional<std::string>& agent,
                      const std::string& state, const std::optional<std::string>& action) {
    app_.emit("mcp-session", json{{"session", session},
                                  {"agent", or_null(agent)},
                                  {"state", state},
                                  {"action", or_null(action)}});
}

void UiHooks::changed() {
    app_.emit("mcp-status", nullptr);
}

}  // namespace mcp
