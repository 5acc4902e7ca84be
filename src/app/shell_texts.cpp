// Reading the shell's texts and laying out the tray menu.
#include "app/shell_texts.h"

#include "app/dispatch/arg_text.h"

namespace app {
namespace {

using dispatch::Expected;

// Turns a command's JSON arguments into a ShellTexts and builds the tray's entries from one.
// Reading fills a local object: text_of checks one field at a time, and the first problem ends the
// read with an error text. The caller's object is assigned only after the last check, so a failed
// read leaves it as it was. tray_items needs only such a filled object and the edition flag.
constexpr std::string_view kCommand = "set_shell_texts";

std::optional<std::string> text_of(const nlohmann::json& object, const char* key,
                                   std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return std::string("missing field `") + key + "`";
    if (!it->is_string()) return dispatch::mismatch(*it, Expected::string);
    out = it->get<std::string>();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_shell_texts(const nlohmann::json& args, ShellTexts& out) {
    if (!args.is_object())
        return dispatch::invalid_args(kCommand, "args", dispatch::mismatch(args, Expected::map));
    ShellTexts texts;
    for (auto [key, field] : {std::pair{"title", &texts.title}, std::pair{"open", &texts.open},
                              std::pair{"copy", &texts.copy}, std::pair{"quit", &texts.quit}}) {
        // Absence is reported here, so for these four keys text_of can fail only on a value that
        // is not a string.
        if (!args.contains(key)) return dispatch::missing_key(kCommand, key);
        if (auto error = text_of(args, key, *field))
            return dispatch::invalid_args(kCommand, key, *error);
    }
    const auto menu = args.find("menu");
    if (menu != args.end() && !menu->is_null()) {
        if (!menu->is_object())
            return dispatch::invalid_args(kCommand, "menu",
                                          dispatch::mismatch(*menu, Expected::map));
        texts.menu.emplace();
        // The pairs follow the order of kMenuKeys, whatever the order in the JSON. One absent key,
        // say "zoom", fails the whole command.
        for (const char* key : kMenuKeys) {
            std::string text;
            if (auto error = text_of(*menu, key, text))
                return dispatch::invalid_args(kCommand, "menu", *error);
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
