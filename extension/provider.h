#pragma once
// The extension's answers to the file system: the tree of the place's copies by path, their
// attributes, and reads of files that are fetched on demand. Every operation asks the place for
// its state afresh; a copy's listing is kept while the copy lives, and a finished fetch serves
// later opens for as long as its copy lives. Operations run on many threads at once.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desk/place_client.h"
#include "items.h"

namespace hvf {

// One exchange with the place: the socket's (PlaceBridge) or a scripted one in tests.
class Bridge {
  public:
    virtual ~Bridge() = default;
    virtual desk::place::Asked ask(const json& request, const desk::place::AskRules& rules,
                                   json* reply) = 0;
};

class PlaceBridge final : public Bridge {
  public:
    explicit PlaceBridge(std::string socket) : socket_(std::move(socket)) {}
    desk::place::Asked ask(const json& request, const desk::place::AskRules& rules,
                           json* reply) override;

  private:
    std::string socket_;
};

struct ProviderConfig {
    std::string fetched;  // the folder the place fetches into
    // The place answers "state" from memory and every lookup waits on it; a listing may first
    // have to come from the other computer.
    int64_t state_ms = 10'000;
    int64_t list_ms = 120'000;
    int wake_ms = 250;
    // Whether the caller's request was interrupted (asked at every wake).
    std::function<bool()> interrupted;
    // Paths shown before whose meaning changed (a new run of the application, copies that went):
    // the file system's caches of them are to be dropped. Called outside every lock.
    std::function<void(std::vector<std::string> paths)> invalidate;
    // Where failures are told (one line each).
    std::function<void(const std::string& line)> log;
};

struct Attr {
    bool folder = true;
    uint64_t size = 0;
    uint64_t mtime_ms = 0;
};

struct Fetch;

class Provider {
  public:
    Provider(ProviderConfig config, Bridge& bridge);
    // Stops the running fetches and deletes every fetched file.
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // Each returns 0 or a negative errno.
    int stat(const std::string& path, Attr* out);
    int list(const std::string& path, std::vector<std::pair<std::string, Attr>>* out);
    // Opens a file for reading: a handle for read and release. `*whole` tells whether its bytes
    // are all there already (else reads wait for them as they come).
    int open(const std::string& path, uint64_t* handle, bool* whole);
    // Bytes read (fewer only at the end of the file), or a negative errno.
    ssize_t read(uint64_t handle, char* buf, size_t size, off_t offset);
    void release(uint64_t handle);

    // Deletes the fetched files of the extension's own name form left in `folder`.
    static void clear_fetched(const std::string& folder);

    struct Shared;

  private:
    std::shared_ptr<Shared> s_;
};

}  // namespace hvf
