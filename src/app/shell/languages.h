#pragma once
// The user's preferred languages as language tags, for the web views and for the pages, which
// see only the first of them through the engine.
#include <string>
#include <vector>

namespace shell {

// From the system's language names in order (as the C library gives them: "de_DE.UTF-8",
// "de_DE", "de", "C"): the tags "de-DE", "de", with "C", "POSIX" and codeset or modifier
// variants left out and repeats dropped; {"en-US"} when nothing is left.
std::vector<std::string> preferred_languages(const std::vector<std::string>& names);

// The document-start script that gives pages the list as the frozen array
// window.__HALVANE_LANGUAGES__.
std::string languages_script(const std::vector<std::string>& tags);

}  // namespace shell
