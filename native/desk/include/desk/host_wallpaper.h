#pragma once
// The host's desktop picture for viewers (blob kind 2 on "wallpaper?") and for the application
// (zh_own_wallpaper). One per process: a picture made at most every 10 minutes, sent as it is
// while a new one is made, and the application's own copy kept until the file changes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace desk {

class HostWallpaper {
  public:
    static constexpr uint64_t kMaxAgeUs = 600'000'000;
    static constexpr int kSide = 640;
    static constexpr int kOwnSide = 480;

    // Makes a picture (JPEG of at most `side` pixels and `limit` bytes, 0: any), when one can be.
    using Encode = std::function<std::optional<std::vector<uint8_t>>(int side, size_t limit)>;
    // The picture file's identity (path, modification time, size), nothing without a wallpaper.
    using Identify = std::function<std::optional<std::string>()>;
    // Runs a refresh on a worker.
    using Spawn = std::function<void(std::function<void()>)>;

    HostWallpaper(Encode encode, Identify identify, Spawn spawn, const base::Clock& clock)
        : encode_(std::move(encode)),
          identify_(std::move(identify)),
          spawn_(std::move(spawn)),
          clock_(clock) {}

    // "wallpaper?": the picture to send now (also an old one; none when there is none yet), and
    // a refresh started when there is none or it is older than 10 minutes.
    std::optional<std::vector<uint8_t>> for_viewer();
    // Starts a refresh unless one runs (the host start asks for one).
    void refresh();
    // The application's own picture into `buffer`: its length, or 0.
    size_t own(uint8_t* buffer, size_t capacity);
    bool refreshing() const { return running_.load(); }

  private:
    void store(std::optional<std::vector<uint8_t>> picture);

    Encode encode_;
    Identify identify_;
    Spawn spawn_;
    const base::Clock& clock_;
    std::mutex mu_;
    std::vector<uint8_t> picture_;
    uint64_t made_us_ = 0;
    bool made_ = false;
    std::atomic<bool> running_{false};
    std::mutex own_mu_;
    std::string own_key_;
    std::vector<uint8_t> own_;
};

}  // namespace desk
