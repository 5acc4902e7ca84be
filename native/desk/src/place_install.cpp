// The file place of the application: made once, with the paths the extension knows, and handed
// to the clipboard bridge.
#include <limits.h>
#include <unistd.h>

#include <mutex>

#include "desk/place.h"
#include "desk/place_paths.h"
#include "platform/test_switches.h"
#include "platform/thread_executor.h"

namespace {

// The extension is installed beside the application's program.
std::string extension_program() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + desk::place::kExtensionProgram;
}

}  // namespace

extern "C" int fp_install(const char* cache_dir) {
    static std::once_flag once;
    static int result = -1;
    std::call_once(once, [cache_dir] {
        desk::place::PlaceConfig config;
        if (platform::test_switch_given("ZENTRA_FP_TEST_DIR")) {
            // The test place: everything in the test's folder, and no check of the peer.
            const std::string dir = platform::test_switch("ZENTRA_FP_TEST_DIR");
            config.folder = dir;
            config.fetched = dir + "/f";
            config.test_paths = dir + "/p";
        } else {
            const auto paths = desk::place::place_paths(cache_dir != nullptr ? cache_dir : "");
            if (!paths || cache_dir == nullptr || cache_dir[0] != '/') return;
            config.folder = paths->folder;
            config.fetched = paths->fetched;
            config.mount = paths->mount;
            const std::string program = extension_program();
            config.admit = desk::place::peer_is(program);
            config.start_extension = desk::place::extension_starter(program, paths->socket,
                                                                    paths->fetched, paths->mount);
        }
        // Its delayed work (waiting for the mount, final reports) runs on threads of its own.
        static platform::ThreadExecutor executor;
        desk::place::install(std::make_shared<desk::place::Place>(config, executor));
        result = 0;
    });
    return result;
}
