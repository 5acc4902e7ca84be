#pragma once
// The file place's shared state: the model under its lock, the pull slots, the socket.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desk/place.h"
#include "desk/place_model.h"
#include "platform/line_server.h"

namespace desk::place {

struct Place::State : std::enable_shared_from_this<Place::State> {
    PlaceConfig config;
    platform::Executor* executor = nullptr;
    Puller* puller = nullptr;
    std::shared_ptr<platform::SerialQueue> files;  // polling and delayed reports

    // The place's lock: never held across an engine call, a progress report or a socket write.
    std::mutex mu;
    std::condition_variable cv;  // a busy count dropped
    Model model;
    uint64_t breaker = 0;
    // Pull slots (listings and fetches together), under `mu`.
    int free_slots = 8;
    std::condition_variable slot_freed;

    std::once_flag once;
    bool is_up = false;
    uint32_t run = 0;
    int fetched_fd = -1;  // the fetch folder, opened without following links
    std::unique_ptr<platform::LineServer> server;

    ~State();
    uint64_t now_us() const { return executor->clock().now_us(); }
    bool bring_up();
    // Whether the extension's mount is there.
    bool domain_up() const;
    // Starts the extension and waits for its mount; a failure stops waiting for the file manager
    // for the breaker's period.
    bool start_extension();
    // A busy mark of `id` dropped (under `mu`).
    void unbusy_locked(uint32_t id);
    // Whether the copy is gone or ended (under `mu`).
    bool gone_locked(uint32_t id);
};

// Request handlers (on the connection's thread).
void serve_line(Place::State& s, const std::string& line, platform::LineConnection& conn);
void serve_state(Place::State& s, platform::LineConnection& conn);
void serve_list(Place::State& s, uint32_t c, platform::LineConnection& conn);
struct FetchAsk {
    uint32_t c = 0;
    std::optional<std::string> to;
    std::optional<int64_t> i;
    std::optional<int64_t> k;
};
void serve_fetch(Place::State& s, const FetchAsk& ask, platform::LineConnection& conn);

// The copy's listing, fetched once: 0, or -20 when the copy is gone or ended, else an error.
int ensure_listing(Place::State& s, uint32_t c);
// A slot for a pull: 0, -20 when the copy went meanwhile, -6 when the client knocked.
int take_slot(Place::State& s, uint32_t c, platform::LineConnection* conn);
void give_slot(Place::State& s);
// Opens a pull of the copy's item; a pull opened after the copy ended is closed again (a new
// peer's offer ids can repeat): the pull id, or a negative error.
int open_pull(Place::State& s, uint32_t c, zn_ep* ep, uint32_t offer, uint32_t item);

inline constexpr uint64_t kStallUs = 60'000'000;

}  // namespace desk::place
