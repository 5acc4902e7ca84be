#pragma once
// A host context on this process's display (sound off) and a viewer endpoint on loopback whose
// whole frames go to on_video, with a session between them brought up by hand.
#include <sodium.h>

#include <memory>
#include <string>
#include <thread>

#include "desk/host_platform.h"
#include "loopback_session.h"
#include "platform/thread_executor.h"
#include "support/temp_dir.h"

namespace bench {

class HostViewerLoopback {
  public:
    HostViewerLoopback(const char* name, void* user, zn_on_video on_video) : dir_(name) {
        desk::HostPlatform p = desk::default_host_platform();
        p.sound.reset();
        p.log = [](const char*, const char*) {};
        main_loop_ = std::thread([e = executor_] { e->run_main(); });
        HostConfig hc{};
        const std::string host_dir = dir_.sub("host"), viewer_dir = dir_.sub("viewer");
        hc.state_dir = host_dir.c_str();
        host_ = desk::zh_start_on(std::move(p), &hc, nullptr, nullptr, nullptr);
        EndpointConfig vc{};
        vc.role = ZN_ROLE_VIEWER;
        vc.state_dir = viewer_dir.c_str();
        vc.user = user;
        vc.on_video = on_video;
        vc.idle_timeout_ms = -1;
        viewer_ = zn_ep_start(&vc);
    }
    ~HostViewerLoopback() { stop(); }
    HostViewerLoopback(const HostViewerLoopback&) = delete;
    HostViewerLoopback& operator=(const HostViewerLoopback&) = delete;

    zn_ep* viewer() const { return viewer_; }

    // The viewer first, so that the host's first frames find it up.
    void up() {
        zn::SessionKeys keys{};
        randombytes_buf(&keys, sizeof keys);
        bring_up(viewer_, zh_ep(host_)->bound_port, keys);
        bring_up(zh_ep(host_), viewer_->bound_port, keys);
    }

    // Both ends stopped: on_video is not called any more.
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        zn_ep_stop_checked(viewer_);
        zh_stop_checked(host_);
        executor_->quit_main();
        main_loop_.join();
    }

  private:
    test_support::TempDir dir_;
    std::shared_ptr<platform::ThreadExecutor> executor_ = desk::default_thread_executor();
    std::thread main_loop_;
    zh* host_ = nullptr;
    zn_ep* viewer_ = nullptr;
    bool stopped_ = false;
};

}  // namespace bench
