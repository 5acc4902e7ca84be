#pragma once
// File transfer for halvane-endpoint: the host offers a path once the viewer can take files; the
// viewer saves the first offer it is told of into a folder and prints how fast the files came.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "zn/zn.h"

namespace tool {

// Host side. poll() runs on the tool's main thread, never inside an engine callback.
class FileOffer {
public:
    explicit FileOffer(std::string path) : path_(std::move(path)) {}
    // Offers and announces the path when the peer has file transfer and this session has no
    // offer yet (offers end with their session).
    void poll(zn_ep* ep);

private:
    std::string path_;
    uint32_t offer_ = 0;
};

// Viewer side. on_offer runs on the engine thread; poll() on the main thread starts the save.
class FileSave {
public:
    explicit FileSave(std::string folder) : folder_(std::move(folder)) {}
    void on_offer(const zn_fx_offer_info* offer);
    void poll(zn_ep* ep);
    bool finished() const { return finished_.load(); }
    // 1 saved, else the save's negative result (0 while running).
    int code() const { return code_.load(); }

private:
    static void on_save(void* user, int id, uint64_t done, uint64_t total, int code, const char* path);

    std::string folder_;
    std::mutex mu_;
    uint32_t pending_ = 0;  // the offer to save, once told
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> finished_{false};
    std::atomic<int> code_{0};
};

}  // namespace tool
