// The shell title behind its lock.
#include "app/app_state.h"

#include <mutex>

namespace app {
namespace {

std::mutex g_title_mutex;
std::string g_title;

}  // namespace

std::string shell_title() {
    std::lock_guard hold(g_title_mutex);
    return g_title;
}

void set_shell_title(std::string title) {
    std::lock_guard hold(g_title_mutex);
    g_title = std::move(title);
}

}  // namespace app
