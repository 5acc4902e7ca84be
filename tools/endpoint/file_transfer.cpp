/*
 * Offers a path from the host and saves the first announced offer on the viewer. Both poll methods
 * do nothing until zn_fx_peer reports the peer, so they are meant to be called repeatedly. On the
 * viewer, on_offer records an id under the mutex, poll starts one save, and on_save publishes the
 * result through atomics.
 */
#include "file_transfer.h"

#include <sys/stat.h>

#include <cstdio>

namespace tool {

void FileOffer::poll(zn_ep* ep) {
    if (zn_fx_peer(ep) == 0) {
        offer_ = 0;  // a new session needs a new offer
        return;
    }
    if (offer_ != 0) return;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
        std::fprintf(stderr, "halvane-endpoint: cannot offer %s\n", path_.c_str());
        return;
    }
    const zn_fx_thing thing{S_ISDIR(st.st_mode) ? static_cast<uint32_t>(ZN_FX_FOLDER) : static_cast<uint32_t>(ZN_FX_FILE),
                            path_.c_str(), nullptr, static_cast<uint64_t>(st.st_size), nullptr, nullptr, nullptr};
    const uint32_t id = zn_fx_offer(ep, &thing, 1);
    // offer_ stays 0 here and after a failed announcement, so the next poll tries again.
    if (id == 0) return;
    if (zn_fx_announce(ep, id, 1, "", 0, 0) != 0) {
        zn_fx_withdraw(ep, id);
        return;
    }
    offer_ = id;
    std::printf("offered %u %s\n", id, path_.c_str());
    std::fflush(stdout);
}

void FileSave::on_offer(const zn_fx_offer_info* offer) {
    std::lock_guard<std::mutex> hold(mu_);
    if (pending_ == 0) pending_ = offer->offer_id;
}

void FileSave::poll(zn_ep* ep) {
    // The announcement can come before the peer's own "fx" control (a lost one is sent again 5 s
    // later): until that arrives, a save would be refused.
    if (zn_fx_peer(ep) == 0) return;
    uint32_t offer;
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (started_ || pending_ == 0) return;
        offer = pending_;
        // Set under the lock before the save begins, so later polls cannot start a second one.
        started_ = true;
        start_ = std::chrono::steady_clock::now();
    }
    const int id = zn_fx_save(ep, offer, folder_.c_str(), on_save, this);
    if (id > 0) return;
    std::printf("save of offer %u did not start: %d\n", offer, id);
    std::fflush(stdout);
    code_ = id;
    finished_ = true;
}

void FileSave::on_save(void* user, int id, uint64_t done, uint64_t total, int code, const char* path) {
    auto* self = static_cast<FileSave*>(user);
    // Code 0 is only progress. At the end, 10,000,000 bytes in 2 s print as 40.00 Mbit/s.
    if (code == 0) return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - self->start_).count();
    std::printf("saved id=%d code=%d bytes=%llu of %llu seconds=%.3f mbit_s=%.2f path=%s\n", id, code,
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), s,
                s > 0 ? static_cast<double>(done) * 8 / s / 1e6 : 0.0, path != nullptr ? path : "");
    std::fflush(stdout);
    // Stored before finished_, so a reader that sees finished also sees the final code.
    self->code_ = code;
    self->finished_ = true;
}

}  // namespace tool
