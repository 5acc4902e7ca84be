#pragma once
// The file place: serves the files copied on the other computer to the file manager's extension
// (halvane-files-extension), which shows each copy as a folder of its mount and fetches contents
// on demand over a local socket ("state", "list", "fetch"). The clipboard bridge hands it the
// copies (place_offer) and tells it when their session ends (place_ended).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desk/clip.h"
#include "platform/executor.h"
#include "platform/line_server.h"

namespace desk::place {

// The file-transfer calls the place makes; the engine's by default, fakes in tests.
class Puller {
  public:
    virtual ~Puller() = default;
    virtual int pull(zn_ep* ep, uint32_t offer, uint32_t item, uint64_t start) = 0;
    virtual int read(zn_ep* ep, int pull, void* buf, size_t length, int timeout_ms) = 0;
    virtual void close(zn_ep* ep, int pull) = 0;
};
Puller& engine_puller();

struct PlaceConfig {
    std::string folder;   // private folder of the socket "s" (made 0700)
    std::string fetched;  // private folder that fetches write into (made 0700)
    // Where the extension mounts the copies (a copy's top item is {mount}/c{id}/{name}); the
    // place waits for them to show there. Empty: no extension, offers get no paths.
    std::string mount;
    // Whether the extension has mounted there; by default, whether `mount` is on another file
    // system than its parent folder.
    std::function<bool()> mounted;
    // Starts the extension (once the socket is up, and again when an offer finds no mount, at
    // most once per breaker period) and waits up to 10 s for its mount: whether it came.
    std::function<bool()> start_extension;
    // Test mode: a top item's path is {test_paths}/c{id}/{name}, given at once.
    std::string test_paths;
    // The connecting program's check (its socket descriptor); none admits everybody.
    std::function<bool(int fd)> admit;
};

class Place {
  public:
    // Delayed work (the polling of the mount, the final progress reports) runs on a queue of
    // `executor`, times come from its clock. The socket comes up with the first offer.
    Place(PlaceConfig config, platform::Executor& executor, Puller& puller = engine_puller());
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The other side copied files: `done` gets the top items' paths in order, or none.
    void offer(zn_ep* ep, const zn_fx_offer_info& offer, const clip_files_hooks* hooks,
               std::function<void(std::vector<std::string>)> done);
    // The session of `ep` ended: its copies are no longer served. Returns at once; with `wait`
    // (never while the endpoint lock is held) only once none of them is busy any more.
    void ended(zn_ep* ep, bool wait);
    // Serves one request line.
    void serve(const std::string& line, platform::LineConnection& conn);
    // Brings the socket up (also done by the first offer); false when it cannot be.
    bool up();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The check of the place's peer: the same user, running `program` (its resolved path), started
// before it connected.
std::function<bool(int fd)> peer_is(const std::string& program);

// Whether the extension's mount is at `mount` and answers: a folder on another file system than
// its parent, whose extension is alive.
bool is_mounted(const std::string& mount);
// A PlaceConfig::start_extension that runs `program` --socket S --fetched F --mount M; the
// program gets SIGTERM when this process ends.
std::function<bool()> extension_starter(const std::string& program, const std::string& socket,
                                        const std::string& fetched, const std::string& mount);

// Hands a place's pair of hooks to the clipboard bridge (clip_set_place).
void install(std::shared_ptr<Place> place);

}  // namespace desk::place

// The application's place, made once and handed to the clipboard bridge: its socket and mount in
// the user's runtime folder, fetched files in `cache_dir` (the application's cache folder), only
// the extension installed beside this program admitted. With the test switch ZENTRA_FP_TEST_DIR
// everything is in that folder and nobody's program is checked. 0, or -1 without a runtime folder
// or a cache folder.
extern "C" int fp_install(const char* cache_dir);
