#pragma once
// halvane-endpoint host --pads / --rumble L:S:MS: a host that announces a pad and takes input, so
// that a viewer's controller reaches it; it prints every pad state and, with --rumble, sends one
// rumble order to the pad id the viewer announced once that pad has moved.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "options.h"
#include "zn/zn.h"

namespace tool {

class PadHost {
  public:
    explicit PadHost(const Options& o) : o_(o) {}
    void set_endpoint(zn_ep* ep) { ep_ = ep; }
    // Engine thread.
    void on_session(int up);
    void on_control(const char* key, const char* value);
    void on_pad(const uint8_t state[12]);

  private:
    const Options& o_;
    std::atomic<zn_ep*> ep_{nullptr};
    std::mutex mu_;
    uint64_t pad_id_ = 0;  // from the last "rumble-on"
    bool sent_ = false;
};

}  // namespace tool
