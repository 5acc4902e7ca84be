#pragma once
// JSON text for the pages: texts from peers may hold ill-formed UTF-8, which must neither
// throw nor reach a page as anything but U+FFFD.
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

// `value` as compact JSON, ill-formed UTF-8 in its texts replaced by U+FFFD, every character
// outside ASCII escaped (so the text is safe inside a script string as well). Never throws.
std::string to_json_text(const nlohmann::json& value);

}  // namespace shell
