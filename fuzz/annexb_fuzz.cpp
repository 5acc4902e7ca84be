// Annex B access units from the peer. The split units never hold a start code and never end in a
// zero byte, and joining them with start codes splits back into the same units. The decoder takes
// any of it over the headless backend: each session it builds has both parameter sets, and the
// access units it hands on are well-formed length-prefixed units without sets or delimiters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desk/annexb.h"
#include "desk/vtd.h"
#include "platform/headless_video.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

std::vector<desk::Bytes> split(desk::Bytes data) {
    std::vector<desk::Bytes> units;
    size_t pos = 0;
    desk::Bytes unit;
    while (desk::next_annexb_unit(data, &pos, &unit)) units.push_back(unit);
    CHECK(pos == data.size());
    return units;
}

void check_split(desk::Bytes data) {
    const auto units = split(data);
    desk::GrowBuffer joined;
    for (const auto& u : units) {
        CHECK(!u.empty() && u.back() != 0);
        for (size_t i = 0; i + 3 <= u.size(); ++i)
            CHECK(!(u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1));
        CHECK(desk::append_annexb_unit(joined, u));
    }
    const auto again = split({joined.data(), joined.size()});
    CHECK(again.size() == units.size());
    for (size_t i = 0; i < units.size(); ++i)
        CHECK(again[i].size() == units[i].size() &&
              std::memcmp(again[i].data(), units[i].data(), units[i].size()) == 0);
}

void check_decoder(desk::Bytes data) {
    platform::HeadlessVideoBackend backend;
    desk::vtd* d = desk::vtd_new(backend, nullptr, nullptr);
    if (!data.empty() && (data[0] & 1)) desk::vtd_bt601(d);
    // Cut into access units at every 0xAA byte, so that sets and slices arrive in separate calls.
    size_t begin = 0;
    for (size_t i = 0; i <= data.size(); ++i) {
        if (i == data.size() || data[i] == 0xaa) {
            const int r = desk::vtd_decode(d, data.data() + begin, i - begin, uint32_t(i));
            CHECK(r == 0 || r == -1);
            begin = i + 1;
        }
    }
    for (const auto& s : backend.sessions) {
        CHECK(!s.sps.empty() && (s.sps[0] & 0x1f) == 7 && !s.pps.empty() && (s.pps[0] & 0x1f) == 8);
        CHECK(s.width > 0 && s.height > 0);
    }
    for (const auto& au : backend.units) {
        size_t pos = 0;
        desk::Bytes unit;
        bool truncated = false;
        while (desk::next_prefixed_unit(au, &pos, &unit, &truncated)) {
            const int type = desk::nal_type(unit);
            CHECK(type != 7 && type != 8 && type != 9);
        }
        CHECK(!truncated && pos == au.size());
    }
    desk::vtd_free(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_split({data, size});
    check_decoder({data, size});
    return 0;
}
