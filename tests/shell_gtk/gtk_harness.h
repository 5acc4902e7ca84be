#pragma once
// The GTK shell tests' world: one private X server with openbox, GTK on it, and a shell serving
// the test page; helpers to run the main loop until something holds and to run page script.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/shell/gtk/gtk_shell.h"

const shell::AssetTable& shell_test_pages();

namespace shell_test {

shell::gtk::GtkShell& shell();
platform::GlibExecutor& executor();
const std::string& temp_dir();

// Iterates the main loop until `done` holds or `limit_ms` passed; answers `done()`.
bool pump_until(const std::function<bool()>& done, int limit_ms = 15000);

// Runs `body` as an async function in the page of window `label`, with each of `args` as a
// string variable; answers what it returns, as a string, or nothing on error or time-out.
std::optional<std::string> run_js(const std::string& label, const std::string& body,
                                  const std::map<std::string, std::string>& args = {});

// Options of a test window showing the test page.
shell::WindowOptions page_window(const std::string& label, bool visible = true);

}  // namespace shell_test
