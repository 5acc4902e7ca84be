// The offer announcement reader: what it accepts carries only names an application may use as
// they are, and writing the result again reads back to the same offer.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "fx_announce.h"
#include "fx_names.h"

namespace {

void check_name(const std::string& n) {
    CHECK(!n.empty() && n.size() <= zn::fx::kMaxNameBytes && n != "." && n != "..");
    for (char c : n) CHECK(static_cast<unsigned char>(c) >= 32 && c != '/' && c != '\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zn::fx::Announcement a;
    if (!zn::fx::fx_offer_parse(data, size, &a)) return 0;
    CHECK(a.id != 0 && a.things.size() <= zn::fx::kMaxThings);
    zn::fx::Offer offer;
    offer.id = a.id;
    for (const auto& t : a.things) {
        check_name(t.name);
        CHECK(t.kind <= ZN_FX_PICTURE);
        zn::fx::Thing thing;
        thing.kind = t.kind;
        thing.size = t.size;
        thing.name = t.name;
        offer.things.push_back(std::move(thing));
    }
    // The text may hold a NUL; the writer takes it as a C string.
    const std::string text = a.text.c_str();
    static std::vector<uint8_t> buf(zn::fx::kMaxAnnouncement);
    const size_t n = zn::fx::write_announcement(offer, a.how, text.c_str(), a.x, a.y, buf.data(), buf.size());
    if (n == 0) return 0;  // larger than an announcement may be
    zn::fx::Announcement b;
    CHECK(zn::fx::fx_offer_parse(buf.data(), n, &b));
    CHECK(b.id == a.id && b.how == a.how && b.x == a.x && b.y == a.y && b.text == text);
    CHECK(b.things.size() == a.things.size());
    for (size_t i = 0; i < a.things.size(); ++i) {
        CHECK(b.things[i].kind == a.things[i].kind && b.things[i].size == a.things[i].size &&
              b.things[i].name == a.things[i].name);
    }
    return 0;
}
