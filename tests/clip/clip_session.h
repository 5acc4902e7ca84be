#pragma once
// A host and a viewer endpoint in session on loopback, each with a clipboard bridge on an
// in-memory clipboard, wired as the host and viewer contexts wire them. The bridges' main thread
// is the test's: wait() runs it (on virtual time) while the engines work on their own threads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desk/clip.h"
#include "platform/headless/clipboard.h"
#include "platform/headless/executor.h"
#include "rendezvous_process.h"
#include "zn/zn.h"

namespace cliptest {

// One side's endpoint, bridge and what its callbacks saw.
struct Side {
    bool host = false;
    zn_ep* ep = nullptr;
    clip_mac* clip = nullptr;
    platform::headless::MemoryClipboard* board = nullptr;
    clip_files_hooks hooks{};  // the viewer's, for offers of the clipboard

    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> controls;
    std::vector<std::string> clips;
    std::vector<zn_fx_offer_info> offers;  // copied without their things
    std::vector<std::string> offer_texts;
    std::vector<std::pair<uint32_t, int32_t>> placed;
    std::vector<std::pair<uint32_t, std::string>> statuses;
    int ups = 0;
    int downs = 0;

    bool saw_control(const std::string& name, const std::string& value);
    size_t clip_count();
    int up_count() {
        std::lock_guard hold(mu);
        return ups;
    }
};

class ClipSession : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the main thread (moving virtual time 50 ms a turn) until pred holds; false after
    // `seconds` of real time.
    bool wait(const std::function<bool()>& pred, double seconds = 20);
    // Runs the main thread for `virtual_us` of virtual time.
    void run_for(uint64_t virtual_us);
    // The viewer connects (again) with the password; true once the session is up on both sides.
    bool connect();

    itest::TempDir dir_;
    std::unique_ptr<itest::RendezvousProcess> service_;
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor exec_{clock_};
    Side host_, viewer_;
    std::string host_dir_, viewer_dir_;
};

}  // namespace cliptest
