// Wall-clock seconds and their UTC text.
#include "engine/native/now.h"

#include <time.h>

#include "view/dial.h"

namespace engine {

uint64_t unix_now() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec);
}

std::string now_iso() {
    return dial::iso_utc(unix_now());
}

}  // namespace engine
