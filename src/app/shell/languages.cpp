// The preferred languages handed to the web views and to the pages.
#include "app/shell/languages.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

bool tag_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

}  // namespace

std::vector<std::string> preferred_languages(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (name.empty() || name == "C" || name == "POSIX") continue;
        // "de_DE.UTF-8" and "sr_RS@latin" name the same language as a shorter entry does.
        if (!std::all_of(name.begin(), name.end(), tag_char)) continue;
        std::string tag = name;
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
    }
    if (out.empty()) out.emplace_back("en-US");
    return out;
}

std::string languages_script(const std::vector<std::string>& tags) {
    // The list is JSON text inside a JSON string: nothing of a name can end up as source.
    const auto text = nlohmann::json(nlohmann::json(tags).dump()).dump();
    return "Object.defineProperty(window, \"__HALVANE_LANGUAGES__\", {value: "
           "Object.freeze(JSON.parse(" +
           text + ")), enumerable: true});";
}

}  // namespace shell
