// The desktop picture and the kind of computer, shared by the process's host contexts.
#include "host_shared.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

struct Sources {
    std::shared_ptr<platform::DesktopFacts> facts;
    std::shared_ptr<platform::Pictures> pictures;
};

std::mutex g_mu;
Sources g_sources;
std::once_flag g_kind_once;
const char* g_kind = "desktop";

Sources sources() {
    std::lock_guard hold(g_mu);
    if (!g_sources.facts) {
        g_sources.facts = platform::make_desktop_facts();
        g_sources.pictures = platform::linux_pictures();
    }
    return g_sources;
}

std::optional<std::vector<uint8_t>> encode(int side, size_t limit) {
    const Sources s = sources();
    const auto file = s.facts->wallpaper();
    if (!file || !s.pictures) return std::nullopt;
    return s.pictures->file_to_jpeg(file->path, side, limit);
}

std::optional<std::string> identify() {
    const auto file = sources().facts->wallpaper();
    if (!file) return std::nullopt;
    return file->path + "|" + file->version;
}

// A refresh reads and encodes a file: it runs apart from every queue of the hosts.
void spawn(std::function<void()> job) {
    try {
        std::thread(job).detach();
    } catch (const std::system_error&) {
        job();  // no thread to be had: the caller waits for it instead
    }
}

}  // namespace

HostWallpaper& host_wallpaper() {
    static HostWallpaper wallpaper(encode, identify, spawn, base::SystemClock::instance());
    return wallpaper;
}

void wallpaper_refresh_start(zh* h) {
    if (h->platform.facts) {
        std::lock_guard hold(g_mu);
        g_sources.facts = h->platform.facts;
        g_sources.pictures = h->platform.pictures;
    }
    std::call_once(g_kind_once, [] {
        if (sources().facts->laptop()) g_kind = "laptop";
    });
    host_wallpaper().refresh();
}

const char* device_kind() {
    return g_kind;
}

}  // namespace desk
