#pragma once
// Engine request records and requester descriptions for the incoming-request tests.
#include <cstring>
#include <string_view>

#include "zn/zn.h"

namespace incoming_test {

inline void put(char* field, size_t width, std::string_view text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A requester with a ticket, a key, a code and a dialled number derived from one seed.
inline PeerInfo peer(uint8_t seed, std::string_view fingerprint = "aaaa-bbbb-cccc",
                     std::string_view device = "laptop") {
    PeerInfo p{};
    p.id = 100000000ULL + seed;
    put(p.name, sizeof p.name, device);
    put(p.fingerprint, sizeof p.fingerprint, fingerprint);
    put(p.sas, sizeof p.sas, "123 456");
    std::memset(p.viewer_key, seed, sizeof p.viewer_key);
    p.auth_info_len = 40;
    std::memset(p.auth_info, seed ^ 0x5a, p.auth_info_len);
    p.looked_up_by = 7000 + seed;
    return p;
}

inline RequestRecord record(uint64_t id, uint64_t received_us, uint64_t remaining_us,
                            const PeerInfo& who) {
    return {id, received_us, received_us + remaining_us, who};
}

}  // namespace incoming_test
