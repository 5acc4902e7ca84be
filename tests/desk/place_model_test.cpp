// The place's model and its protocol lines: visibility, idle entries, twin top names, the breaker
// and the request reader.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/place_model.h"
#include "desk/place_protocol.h"
#include "place_fakes.h"

namespace {

using namespace desk::place;
using placetest::Offer;
using placetest::Thing;

// Drives the model's free functions and the protocol's reader and writers directly, with no
// threads, files or puller. Most tests add offers to a fresh Model, change entries through
// fpm_find and then read the outcome from the entry or from the JSON that a client would get. In a
// fresh Model the ids from fpm_add start at 1 and rise by one, and the expected lists rely on
// that. The zn_ep values are made-up addresses that serve as identities only, so nothing may
// dereference them.
zn_ep* const kEp = reinterpret_cast<zn_ep*>(0x10);
zn_ep* const kOther = reinterpret_cast<zn_ep*>(0x20);

// Reads visibility through the answer's JSON, so an entry that is kept but hidden does not count.
// The order of the answer is kept, so comparisons check that too.
std::vector<uint32_t> listed(const Model& m) {
    std::vector<uint32_t> out;
    const auto state = nlohmann::json::parse(answer_state(m, 7));
    for (const auto& c : state["copies"]) out.push_back(c["c"]);
    return out;
}

TEST(PlaceModel, FiveCopiesShowTheFourNewestAndTheOldestGoesWhenIdle) {
    Model m;
    Offer o(1, {Thing{ZN_FX_FILE, "a.txt", "x"}});
    for (int i = 0; i < 4; ++i) ASSERT_NE(fpm_add(m, kEp, o.info), 0u);
    // The mark is set before the fifth add, so entry 1 survives being pushed out of the four
    // newest: hidden from clients, but still findable for its fetch.
    fpm_find(m, 1)->busy = 1;  // a fetch still runs on the oldest
    ASSERT_EQ(fpm_add(m, kEp, o.info), 5u);
    EXPECT_EQ(listed(m), (std::vector<uint32_t>{2, 3, 4, 5}));
    ASSERT_NE(fpm_find(m, 1), nullptr) << "a busy entry is kept";
    // Entry 1 is now idle and hidden, and both are needed for it to go: the other four are idle
    // too and stay.
    fpm_find(m, 1)->busy = 0;
    fpm_drop_idle(m);
    EXPECT_EQ(fpm_find(m, 1), nullptr);
    EXPECT_EQ(m.entries.size(), 4u);
}

TEST(PlaceModel, VisibilityCountsOnlyLiveNewerEntries) {
    struct Case {
        const char* name;
        // The entry at position i gets the id i + 1, which is how the ids in shown are to be read.
        std::vector<zn_ep*> eps;  // oldest first
        zn_ep* ended;             // its session ends
        std::vector<uint32_t> shown;
    };
    // In the second case ids 1 and 6 are kEp's and 2 to 5 are kOther's. With all of them live the
    // four newest are 3 to 6 and 1 is hidden; once kOther ends, only two live entries remain and 1
    // shows again.
    const Case cases[] = {
        {"ended entries go at once", {kEp, kOther, kEp}, kEp, {2}},
        {"ended newer ones do not push older out",
         {kEp, kOther, kOther, kOther, kOther, kEp},
         kOther,
         {1, 6}},
        {"no session ended", {kEp, kEp}, nullptr, {1, 2}},
    };
    Offer o(1, {Thing{ZN_FX_FILE, "a", "x"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        for (zn_ep* ep : c.eps) {
            // A busy mark keeps every entry, so that only visibility decides.
            fpm_find(m, fpm_add(m, ep, o.info))->busy = 1;
        }
        const uint64_t gen = m.gen;
        if (c.ended) fpm_end_session(m, c.ended);
        // Ending a session raises gen by exactly one, however many entries it ends (four in the
        // second case).
        EXPECT_EQ(m.gen, gen + (c.ended ? 1 : 0));
        EXPECT_EQ(listed(m), c.shown);
    }
}

TEST(PlaceModel, TwinTopNamesFindTheirOwnListingEntries) {
    // Two folders each holding "a.txt" were copied together with a file of that name.
    Offer o(9,
            {Thing{ZN_FX_FILE, "a.txt", "1"}, Thing{ZN_FX_FOLDER, "d", ""},
             Thing{ZN_FX_FILE, "a.txt", "2"}},
            {Thing{ZN_FX_FILE, "a.txt", "1"}, Thing{ZN_FX_FOLDER, "d", ""},
             Thing{ZN_FX_FILE, "d/a.txt", "3"}, Thing{ZN_FX_FILE, "a.txt", "2"}});
    Model m;
    Entry* e = fpm_find(m, fpm_add(m, kEp, o.info));
    EXPECT_EQ(fpm_top_item(*e, 0), -1) << "no listing yet";
    ASSERT_EQ(fpm_set_listing(*e, o.listing_bytes()), 0);
    struct Case {
        long k;
        long want;
    };
    // Listing items count from 1 and tops from 0. The second "a.txt" is top 2 and must find item
    // 4: item 1 belongs to its twin, and item 3 is the nested "d/a.txt". Indexes 3 and -1 are out
    // of range.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 4}, Case{3, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(fpm_top_item(*e, c.k), c.want);
    }
}

TEST(PlaceModel, AListingThatDoesNotParseIsRefused) {
    Offer o(1, {Thing{ZN_FX_FILE, "a", "x"}});
    Model m;
    Entry* e = fpm_find(m, fpm_add(m, kEp, o.info));
    auto bytes = o.listing_bytes();
    bytes.push_back(7);  // a cut entry at the end
    // The one announced item is complete; the extra byte alone gets the whole listing refused, and
    // the entry stays without one.
    EXPECT_EQ(fpm_set_listing(*e, bytes), -1);
    EXPECT_FALSE(e->has_listing);
    zn_fx_offer_info empty{};
    EXPECT_EQ(fpm_add(m, kEp, empty), 0u) << "an offer without items makes no entry";
}

TEST(PlaceModel, TheBreakerWaitsAMinuteAfterAFailure) {
    uint64_t breaker = 0;
    EXPECT_TRUE(fpm_try(breaker, 5));
    // Times are in microseconds: a failure at 1 s blocks until 61 s, that moment itself being
    // allowed again. A success puts the breaker back to 0, its closed state.
    fpm_tried(breaker, false, 1'000'000);
    EXPECT_FALSE(fpm_try(breaker, 60'999'999));
    EXPECT_TRUE(fpm_try(breaker, 61'000'000));
    fpm_tried(breaker, true, 61'000'000);
    EXPECT_EQ(breaker, 0u);
}

TEST(PlaceProtocol, RequestLines) {
    struct Case {
        const char* line;
        bool ok;
        Request::Op op;
        uint32_t c;
    };
    // A missing "c" reads as 0, which no entry has as its id. 4294967296 is 2^32, one more than a
    // uint32_t holds, and is refused rather than wrapped to 0. In the refused rows op and c are
    // not compared.
    const Case cases[] = {
        {R"({"op":"state"})", true, Request::Op::state, 0},
        {R"({"op":"list","c":3})", true, Request::Op::list, 3},
        {R"({"op":"fetch","c":3,"i":2,"to":"/x"})", true, Request::Op::fetch, 3},
        {R"({"op":"list"})", true, Request::Op::list, 0},
        {R"({"op":"move"})", false, {}, 0},
        {R"({"op":1})", false, {}, 0},
        {R"(["op","state"])", false, {}, 0},
        {R"({"op":"list","c":-1})", false, {}, 0},
        {R"({"op":"list","c":4294967296})", false, {}, 0},
        {R"({"op":"fetch","c":1,"i":1.5})", false, {}, 0},
        {R"({"op":"state"} x)", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = parse_request(c.line);
        ASSERT_EQ(r.has_value(), c.ok);
        if (!r) continue;
        EXPECT_EQ(r->op, c.op);
        EXPECT_EQ(r->c, c.c);
    }
    const auto f = parse_request(R"({"op":"fetch","c":1,"k":0,"to":5})");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->to) << "a \"to\" that is not a string is no target";
    EXPECT_EQ(f->k, 0);
}

TEST(PlaceProtocol, NamesThatAreNotUtf8ReadAsUnderscore) {
    Offer o(1, {Thing{ZN_FX_FILE, "caf\xe9", "x"}, Thing{ZN_FX_FOLDER, "ok", ""}});
    Model m;
    fpm_add(m, kEp, o.info);
    // The whole text is compared, so field order and the closing newline are fixed as well. The
    // lone byte e9 is a cut UTF-8 sequence, and it turns the whole name into "_", not just that
    // byte.
    EXPECT_EQ(
        answer_state(m, 5),
        R"({"run":5,"gen":1,"copies":[{"c":1,"tops":[{"k":0,"name":"_","kind":"file","size":1},)"
        R"({"k":1,"name":"ok","kind":"folder","size":0}]}]})"
        "\n");
    std::string out;
    // The answer may come in several pieces, so they are joined before the comparison.
    ASSERT_TRUE(answer_entries(o.listing_bytes(), [&](const std::string& s) {
        out += s;
        return true;
    }));
    EXPECT_EQ(out, R"({"entries":[{"i":1,"path":"_","kind":"file","size":1,"mtime":1600000000000},)"
                   R"({"i":2,"path":"ok","kind":"folder","size":0,"mtime":1600000000000}]})"
                   "\n");
}

}  // namespace
