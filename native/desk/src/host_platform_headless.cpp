// The headless host platform: the real endpoint on test backends.
#include <mutex>
#include <vector>

#include "desk/host_platform.h"
#include "platform/headless/input_poster.h"
#include "platform/headless/screen_source.h"
#include "platform/headless_video.h"

namespace desk {

HostPlatform headless_host_platform(std::shared_ptr<platform::Executor> executor,
                                    std::function<void(platform::Job)> run_main_sync) {
    // One backend per context (it records what it made), kept for the life of the process since
    // the context only borrows it.
    static std::mutex mutex;
    static auto* backends = new std::vector<std::unique_ptr<platform::HeadlessVideoBackend>>();
    platform::HeadlessVideoBackend* video = nullptr;
    {
        std::lock_guard hold(mutex);
        video = backends->emplace_back(std::make_unique<platform::HeadlessVideoBackend>()).get();
    }
    HostPlatform p;
    p.executor = std::move(executor);
    p.run_main_sync = std::move(run_main_sync);
    p.video = video;
    p.screen = std::make_shared<platform::headless::HeadlessScreenSource>();
    p.input = std::make_shared<platform::headless::HeadlessInputPoster>();
    p.endpoint = real_endpoint();
    return p;
}

}  // namespace desk
