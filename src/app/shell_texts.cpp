// Reading the shell's texts and laying out the tray menu.
#include "app/shell_texts.h"

namespace app {
namespace {

std::string json_kind(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::number_float:
            return "floating point";
        default:
            return "integer";
    }
}

std::string invalid(std::string_view key, std::string_view error) {
    return "invalid args `" + std::string(key) +
           "` for command `set_shell_texts`: " + std::string(error);
}

std::optional<std::string> text_of(const nlohmann::json& object, const char* key,
                                   std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return std::string("missing field `") + key + "`";
    if (!it->is_string()) return "invalid type: " + json_kind(*it) + ", expected a string";
    out = it->get<std::string>();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_shell_texts(const nlohmann::json& args, ShellTexts& out) {
    if (!args.is_object())
        return invalid("args", "invalid type: " + json_kind(args) + ", expected a map");
    ShellTexts texts;
    for (auto [key, field] : {std::pair{"title", &texts.title}, std::pair{"open", &texts.open},
                              std::pair{"copy", &texts.copy}, std::pair{"quit", &texts.quit}}) {
        if (!args.contains(key))
            return "command set_shell_texts missing required key " + std::string(key);
        if (auto error = text_of(args, key, *field)) return invalid(key, *error);
    }
    const auto menu = args.find("menu");
    if (menu != args.end() && !menu->is_null()) {
        if (!menu->is_object())
            return invalid("menu", "invalid type: " + json_kind(*menu) + ", expected a map");
        texts.menu.emplace();
        for (const char* key : kMenuKeys) {
            std::string text;
            if (auto error = text_of(*menu, key, text)) return invalid("menu", *error);
            texts.menu->emplace_back(key, std::move(text));
        }
    }
    out = std::move(texts);
    return std::nullopt;
}

std::vector<shell::TrayItem> tray_items(const ShellTexts& texts, bool agent_edition) {
    std::vector<shell::TrayItem> items{{"open", texts.open}};
    if (!agent_edition) items.push_back({"copy-address", texts.copy});
    items.push_back(shell::TrayItem::separator());
    items.push_back({"quit", texts.quit});
    return items;
}

}  // namespace app
