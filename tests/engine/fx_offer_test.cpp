// Local offers: creation, names, releases, slots and eviction, withdrawal and session end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx_fixture.h"

namespace {

using fxtest::Arg;
using fxtest::file;
using fxtest::FxEndpoints;
using fxtest::picture;

using FxOffer = FxEndpoints;

TEST_F(FxOffer, DisplayNames) {
    struct Case {
        const char* what;
        uint32_t kind;
        const char* path;
        const char* name;
        std::string want;
    };
    // Without a given name the last path component is used. A given name is not cut to its last
    // component: its separators and control bytes turn into '_', so "a/b\c" becomes "a_b_c".
    const Case cases[] = {
        {"picture without a name", ZN_FX_PICTURE, nullptr, nullptr, "picture.png"},
        {"picture with an empty name", ZN_FX_PICTURE, nullptr, "", "picture.png"},
        {"given name wins", ZN_FX_FILE, "/x/y", "shown", "shown"},
        {"last component", ZN_FX_FILE, "/x/report.pdf", nullptr, "report.pdf"},
        {"trailing separator stays as '_'", ZN_FX_FOLDER, "/x/y/", nullptr, "y_"},
        {"backslash separates too", ZN_FX_FILE, "/x/a\\b", nullptr, "b"},
        {"control bytes and separators in a name", ZN_FX_FILE, "/x", "a/b\\c\td\x1f", "a_b_c_d_"},
        {"root", ZN_FX_FOLDER, "/", nullptr, "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arg& a = arg();
        // A maker is set in all cases, so the pictures are accepted although they have no path.
        zn_fx_thing t{c.kind, c.path, c.name, 0, fxtest::make_picture, &a, fxtest::count_release};
        const uint32_t id = zn_fx_offer(host, &t, 1);
        ASSERT_NE(0u, id);
        zn::fx::Offer* o = find(host, id);
        ASSERT_NE(nullptr, o);
        EXPECT_EQ(c.want, o->things[0].name);
        zn_fx_withdraw(host, id);
        // Nothing is pulling the offer, so withdrawing it releases the thing before the call
        // returns.
        EXPECT_EQ(1, a.released);
    }
}

// Once a non-empty array is handed over, the engine owes one release for each thing, including
// those before and after the one that made the offer fail.
TEST_F(FxOffer, EveryFailureReleasesEveryThingOnce) {
    struct Case {
        const char* what;
        // Builds the things of a case from its own args. The lambdas capture nothing, so they
        // convert to this plain pointer.
        std::vector<zn_fx_thing> (*things)(std::vector<Arg>&);
        size_t count;
    };
    const Case cases[] = {
        {"4097 things", [](std::vector<Arg>& a) {
             std::vector<zn_fx_thing> t;
             for (auto& x : a) t.push_back(picture(&x));
             return t;
         }, 4097},
        {"kind 3 after a good thing", [](std::vector<Arg>& a) {
             auto bad = picture(&a[1]);
             bad.kind = 3;
             return std::vector<zn_fx_thing>{picture(&a[0]), bad, picture(&a[2])};
         }, 3},
        {"a file without a path", [](std::vector<Arg>& a) {
             return std::vector<zn_fx_thing>{picture(&a[0]), file(&a[1], nullptr), file(&a[2], "")};
         }, 3},
        {"a picture with neither path nor maker", [](std::vector<Arg>& a) {
             auto bad = picture(&a[1]);
             bad.make = nullptr;
             return std::vector<zn_fx_thing>{picture(&a[0]), bad};
         }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sized once and not grown afterwards, because the things keep pointers to these elements.
        std::vector<Arg> args(c.count);
        const auto things = c.things(args);
        EXPECT_EQ(0u, zn_fx_offer(host, things.data(), static_cast<int>(things.size())));
        for (const Arg& a : args) EXPECT_EQ(1, a.released);
    }
    EXPECT_EQ(0, live_offers(host));
    // A zero count or a null array is refused before ownership passes, so the caller still holds
    // the thing and no release comes.
    Arg untouched;
    const zn_fx_thing one = picture(&untouched);
    EXPECT_EQ(0u, zn_fx_offer(host, &one, 0));
    EXPECT_EQ(0u, zn_fx_offer(host, nullptr, 1));
    EXPECT_EQ(0, untouched.released) << "nothing was handed over";
}

TEST_F(FxOffer, AllowMaskGatesNewOffers) {
    Arg &pic = arg(), &doc = arg();
    // One kind outside the mask refuses the whole offer, and the allowed picture is released along
    // with the file.
    const zn_fx_thing both[] = {picture(&pic), file(&doc, "/tmp/doc")};
    zn_fx_allow_mask(host, ZN_FX_ALLOW_PICTURES);
    EXPECT_EQ(0u, zn_fx_offer(host, both, 2));
    EXPECT_EQ(1, pic.released);
    EXPECT_EQ(1, doc.released);
    Arg& pic2 = arg();
    const zn_fx_thing only_picture = picture(&pic2);
    const uint32_t id = zn_fx_offer(host, &only_picture, 1);
    EXPECT_NE(0u, id);
    EXPECT_EQ(ZN_FX_ALLOW_PICTURES, static_cast<int>(find(host, id)->kind_mask));
}

// Sixteen offers fill the slots, and the test relies on offer i standing in slot i. One more offer
// has to push out an idle one or fail.
TEST_F(FxOffer, SeventeenthOfferEvictsTheIdleOfferPulledLongestAgo) {
    std::vector<Arg*> args;
    for (int i = 0; i < 18; ++i) args.push_back(&arg());
    std::vector<uint32_t> ids;
    for (int i = 0; i < 16; ++i) {
        const zn_fx_thing t = picture(args[i]);
        ids.push_back(zn_fx_offer(host, &t, 1));
        ASSERT_NE(0u, ids.back());
        // Spaces the offers 1 ms apart, so that their last-pulled times differ and the order of
        // eviction is fixed.
        net.clock.advance_us(1000);
    }
    {
        std::lock_guard<std::mutex> hold(host->fx->lock);
        // Slot 0 is passed over as busy, which leaves slots 1 and 5 tied for the longest ago. The
        // lower one goes, so args[1] is released and args[5] stays.
        host->fx->slots[0]->busy = 1;  // the oldest, but busy
        host->fx->slots[5]->last_pulled_us = host->fx->slots[1]->last_pulled_us;  // ties go low
    }
    const zn_fx_thing t16 = picture(args[16]);
    const uint32_t id16 = zn_fx_offer(host, &t16, 1);
    ASSERT_NE(0u, id16);
    EXPECT_EQ(1, args[1]->released);
    EXPECT_EQ(nullptr, find(host, ids[1]));
    for (int i : {0, 2, 5, 15}) EXPECT_EQ(0, args[i]->released) << i;

    {
        std::lock_guard<std::mutex> hold(host->fx->lock);
        // With all the slots busy there is nothing to evict: the new offer fails, and its own
        // thing is released instead.
        for (auto& o : host->fx->slots) o->busy = 1;
    }
    const zn_fx_thing t17 = picture(args[17]);
    EXPECT_EQ(0u, zn_fx_offer(host, &t17, 1));
    EXPECT_EQ(1, args[17]->released);
    {
        std::lock_guard<std::mutex> hold(host->fx->lock);
        // The busy marks were set by hand with no pull behind them, so they are taken back by hand
        // as well.
        for (auto& o : host->fx->slots) o->busy = 0;
    }
}

TEST_F(FxOffer, WithdrawingABusyOfferOnlyMarksIt) {
    Arg &idle = arg(), &busy = arg();
    const zn_fx_thing a = picture(&idle), b = picture(&busy);
    const uint32_t idle_id = zn_fx_offer(host, &a, 1);
    const uint32_t busy_id = zn_fx_offer(host, &b, 1);
    // Stands in for a pull in progress, during which the thing must not be released.
    find(host, busy_id)->busy = 1;
    zn_fx_withdraw(host, idle_id);
    zn_fx_withdraw(host, busy_id);
    EXPECT_EQ(1, idle.released);
    EXPECT_EQ(0, busy.released);
    // The busy offer keeps its slot and can still be found, but it is marked withdrawn and no
    // longer counts as live.
    ASSERT_NE(nullptr, find(host, busy_id));
    EXPECT_TRUE(find(host, busy_id)->withdrawn);
    EXPECT_EQ(0, live_offers(host));
    find(host, busy_id)->busy = 0;
}

TEST_F(FxOffer, OffersLiveWithinOneSession) {
    session_with_fx();
    Arg &a = arg(), &b = arg();
    const zn_fx_thing ta = picture(&a), tb = picture(&b);
    const uint32_t id = zn_fx_offer(host, &ta, 1);
    zn_fx_offer(host, &tb, 1);
    // Kept to see that the end of the session changes it. The test asks for a different value, not
    // for a particular one.
    const int64_t epoch = host->fx->epoch;
    {
        // The session change is made under the endpoint's recursive lock, as elsewhere in these
        // tests when engine functions are called directly.
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        zn::fx::fx_session(host, false);
    }
    EXPECT_EQ(1, a.released);
    EXPECT_EQ(1, b.released);
    EXPECT_EQ(nullptr, find(host, id));
    EXPECT_NE(epoch, host->fx->epoch);
    EXPECT_FALSE(host->peer_has_fx);
}

TEST_F(FxOffer, EndpointStopReleasesWhatIsLeft) {
    Arg& a = arg();
    const zn_fx_thing t = picture(&a);
    ASSERT_NE(0u, zn_fx_offer(host, &t, 1));
    // The offer was not withdrawn, so stopping the endpoint is what has to release it.
    net.remove_endpoint(host);
    host = nullptr;
    EXPECT_EQ(1, a.released);
}

}  // namespace
