#pragma once
// The offer announcement (reliable message kind 5), little-endian: offer id u32, how u8, x u16,
// y u16, text length u16 and the text, thing count u16, then per thing kind u8, size u64, name
// length u16 and the name (at most 1023 bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fx_offer.h"

namespace zn::fx {

constexpr size_t kMaxAnnouncement = 524'288;

struct AnnouncedThing {
    uint8_t kind;
    uint64_t size;
    std::string name;  // sanitized
};

struct Announcement {
    uint32_t id = 0;
    uint8_t how = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    std::string text;
    std::vector<AnnouncedThing> things;
};

// Writes the offer's announcement into buf; its length, or 0 when it does not fit. A text of
// 65,536 bytes or more travels empty; x and y are clamped to 0..65535.
size_t write_announcement(const Offer& offer, int how, const char* text, int x, int y,
                          uint8_t* buf, size_t cap);

// Reads an announcement from the peer; false when it does not read. Bytes after the last thing
// are ignored. Thing names come out sanitized (see sanitize_received).
bool fx_offer_parse(const uint8_t* data, size_t len, Announcement* out);

// Log texts of the how byte.
const char* how_sent_text(uint32_t how);
const char* how_received_text(uint32_t how);

}  // namespace zn::fx
