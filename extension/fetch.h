#pragma once
// One file's fetch into the fetch folder: the connection that brings it stays open on a thread of
// its own while readers take the bytes that have arrived. The target is deleted with the fetch.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "desk/place_client.h"
#include "items.h"

namespace hvf {

class Bridge;

struct Fetch {
    enum class Stage { running, done, failed };

    // Starts fetching `request` (a fetch without "to") into `target`.
    Fetch(Bridge& bridge, json request, std::string target, uint64_t size, int wake_ms,
          std::function<void(const std::string&)> log);
    // Closes the connection of a running fetch, waits for its thread and deletes the target.
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    // Up to `size` bytes at `offset`, waiting for them while they come: the count (short only at
    // the shown size), or a negative errno. `interrupted` is asked at every wake.
    ssize_t read(char* buf, size_t size, off_t offset, const std::function<bool()>& interrupted);
    Stage stage();
    // Whether the target holds the shown size already.
    bool all_there();

    const std::string target;
    const uint64_t size;  // the size shown for the item
    int opens = 0;  // under the provider's lock

  private:
    void run_fetch(Bridge& bridge, json request, std::function<void(const std::string&)> log);
    int file();  // the target for reading, once it is there (under mu_)

    const int wake_ms_;
    std::mutex mu_;
    std::condition_variable changed_;
    Stage stage_ = Stage::running;
    int error_ = 0;
    int fd_ = -1;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

// The errno for an exchange that gave no answer (0 when it did).
int errno_of(desk::place::Asked how);
// A fresh name for a target: a random UUID in upper case.
std::string fresh_name();
// Whether a name in the fetch folder is of fresh_name's form.
bool fetched_name(std::string_view name);

}  // namespace hvf
