// Building listings from real file trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fx_tree.h"

namespace {

using fxtest::Listed;
using fxtest::make_dir;
using fxtest::make_file;
using fxtest::make_link;
using fxtest::names;
using fxtest::offer_of;
using fxtest::read_listing;
using fxtest::thing;
using Names = std::vector<std::string>;

class FxWalk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
    std::string at(const std::string& rel) const { return tmp_.sub(rel); }

    // top/{b, a, .hidden, sub/x, .cfg/y, link -> a, dlink -> sub, pipe}
    void make_top() {
        make_dir(at("top"));
        make_file(at("top/b"), "bbbb", 1'600'000'000'250);
        make_file(at("top/a"), "a", 1'600'000'000'999);
        make_file(at("top/.hidden"), "hh");
        make_dir(at("top/sub"));
        make_file(at("top/sub/x"), "xxxxxxx");
        make_dir(at("top/.cfg"));
        make_file(at("top/.cfg/y"));
        make_link(at("top/a"), at("top/link"));
        make_link(at("top/sub"), at("top/dlink"));
        ASSERT_EQ(0, ::mkfifo(at("top/pipe").c_str(), 0644));
    }

    test_support::TempDir tmp_{"zn_fx_walk"};
};

TEST_F(FxWalk, OrdinaryOfferListsHiddenNamesAndLeavesOutLinksAndSpecialFiles) {
    make_top();
    auto o = offer_of({});
    o->things.push_back(thing(ZN_FX_FOLDER, at("top")));
    zn::fx::build_listing(*o);
    ASSERT_EQ(zn::fx::kListingBuilt, o->listing_state);
    const auto l = read_listing(*o);
    EXPECT_EQ((Names{"top", "top/.cfg", "top/.cfg/y", "top/.hidden", "top/a", "top/b", "top/sub",
                     "top/sub/x"}),
              names(l));
    EXPECT_EQ((Listed{ZN_FX_FILE, 4, 1'600'000'000'250, "top/b"}), l[5]);
    EXPECT_EQ((Listed{ZN_FX_FILE, 1, 1'600'000'000'999, "top/a"}), l[4]);
    EXPECT_EQ(0u, l[0].size);
    EXPECT_EQ(2u + 1 + 4 + 7, o->listing_total);
    ASSERT_EQ(l.size(), o->items.size());
    EXPECT_EQ(at("top/sub/x"), o->items[7].path);
}

TEST_F(FxWalk, AgentOfferSkipsHiddenNamesAndLinksAnywhere) {
    make_top();
    make_dir(at("real"));
    make_file(at("real/f"), "ff");
    make_link(at("real"), at("via"));
    auto o = offer_of({}, /*agent=*/true);
    o->things.push_back(thing(ZN_FX_FOLDER, at("top")));
    o->things.push_back(thing(ZN_FX_FILE, at("via/f")));  // a link above the file
    o->things.push_back(thing(ZN_FX_FILE, at("top/.hidden")));
    o->things.push_back(thing(ZN_FX_FILE, at("real/f")));
    zn::fx::build_listing(*o);
    EXPECT_EQ((Names{"top", "top/a", "top/b", "top/sub", "top/sub/x", "f"}), names(read_listing(*o)));

    // The same link is followed for an ordinary offer: only the last component is not.
    auto plain = offer_of({});
    plain->things.push_back(thing(ZN_FX_FILE, at("via/f")));
    plain->things.push_back(thing(ZN_FX_FILE, at("top/link")));
    zn::fx::build_listing(*plain);
    EXPECT_EQ((Names{"f"}), names(read_listing(*plain)));
}

TEST_F(FxWalk, VanishedThingsAreSkippedAndTheRestListed) {
    make_file(at("here"), "h");
    auto o = offer_of({});
    o->things.push_back(thing(ZN_FX_FILE, at("gone")));
    o->things.push_back(thing(ZN_FX_FOLDER, at("here"), "renamed"));  // a file now
    o->things.push_back(thing(ZN_FX_FILE, ""));
    zn::fx::build_listing(*o);
    ASSERT_EQ(zn::fx::kListingBuilt, o->listing_state);
    const auto l = read_listing(*o);
    EXPECT_EQ((Names{"renamed"}), names(l));
    EXPECT_EQ(static_cast<uint32_t>(ZN_FX_FILE), l[0].kind);
    EXPECT_EQ(1u, o->items[0].thing);
}

TEST_F(FxWalk, SeventyLevelsAreListedDownToLevel64) {
    std::string p = at("deep");
    make_dir(p);
    std::string rel = "deep";
    Names want = {rel};
    for (int level = 1; level <= 70; ++level) {
        const std::string n = "l" + std::to_string(level);
        p += "/" + n;
        rel += "/" + n;
        make_dir(p);
        if (level <= 64) want.push_back(rel);
    }
    auto o = offer_of({});
    o->things.push_back(thing(ZN_FX_FOLDER, at("deep")));
    zn::fx::build_listing(*o);
    EXPECT_EQ(want, names(read_listing(*o)));
}

// Names the reader refuses are left out with everything under them; the listing stays readable.
TEST_F(FxWalk, OddNames) {
    make_dir(at("odd"));
    for (const char* n : {"with space", "Зима ☃.txt", "line\nbreak", "back\\slash", "tab\there",
                          "-dash", "\xff\xfe raw"}) {
        make_file(at(std::string("odd/") + n), "1");
    }
    make_dir(at("odd/bad\\dir"));
    make_file(at("odd/bad\\dir/inner"));
    make_dir(at("odd/bad\\dir/fine"));
    make_file(at("odd/bad\\dir/fine/deeper"));
    auto o = offer_of({});
    o->things.push_back(thing(ZN_FX_FOLDER, at("odd")));
    o->things.push_back(thing(ZN_FX_FILE, at("odd/with space"), ".."));
    zn::fx::build_listing(*o);
    ASSERT_EQ(zn::fx::kListingBuilt, o->listing_state);
    EXPECT_EQ((Names{"odd", "odd/-dash", "odd/with space", "odd/Зима ☃.txt", "odd/\xff\xfe raw"}),
              names(read_listing(*o)));
    EXPECT_EQ(o->items.size(), 5u);
}

TEST_F(FxWalk, NamesCutAt1023Bytes) {
    // t/A/B/C/E is 1005 bytes; below it a cut can end in '/' or in ".".
    const std::string a(250, 'a'), b(250, 'b'), c(250, 'c'), e(250, 'e');
    std::string p = at("t");
    make_dir(p);
    for (const auto* n : {&a, &b, &c, &e}) make_dir(p += "/" + *n);
    const std::string rel = "t/" + a + "/" + b + "/" + c + "/" + e;
    ASSERT_EQ(1005u, rel.size());
    const std::string f(16, 'f');   // rel/f is 1022 bytes: its children's cut ends in '/'
    const std::string g(15, 'g');   // rel/g is 1021 bytes: a child ".x" is cut to "."
    const std::string h(200, 'h');  // a long file name cut inside itself stays readable
    make_dir(p + "/" + f);
    make_file(p + "/" + f + "/child");
    make_dir(p + "/" + g);
    make_file(p + "/" + g + "/.x");
    make_file(p + "/" + h);
    auto o = offer_of({});
    o->things.push_back(thing(ZN_FX_FOLDER, at("t")));
    zn::fx::build_listing(*o);
    const auto l = names(read_listing(*o));
    ASSERT_EQ(8u, l.size());
    EXPECT_EQ(rel + "/" + f, l[5]);
    EXPECT_EQ(rel + "/" + g, l[6]);
    EXPECT_EQ((rel + "/" + h).substr(0, 1023), l[7]);
    EXPECT_EQ(rel + "/" + h, o->items[7].name) << "the item keeps its whole name";
}

int make_png(void* arg, uint8_t** data, size_t* len) {
    const int n = *static_cast<int*>(arg);
    if (n < 0) return -1;
    *data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
    std::memset(*data, 0x89, static_cast<size_t>(n));
    *len = static_cast<size_t>(n);
    return 0;
}

TEST_F(FxWalk, PicturesAreMadeOnceAndFailedOnesSkipped) {
    int good = 300, bad = -1, empty = 0;
    std::vector<zn::fx::Thing> things;
    for (int* arg : {&good, &bad, &empty}) {
        auto t = thing(ZN_FX_PICTURE, "");
        t.make = make_png;
        t.arg = arg;
        things.push_back(std::move(t));
    }
    things.push_back(thing(ZN_FX_PICTURE, at("no-maker.png")));
    auto o = offer_of(std::move(things));
    zn::fx::build_listing(*o);
    EXPECT_EQ((std::vector<Listed>{{ZN_FX_PICTURE, 300, 0, "picture.png"}}), read_listing(*o));
    EXPECT_EQ(300u, o->listing_total);
    EXPECT_EQ(300u, o->things[0].picture_len);
    EXPECT_EQ(nullptr, o->things[1].picture);
}

// 4096 things of one 49-entry folder make 204,800 items: past the limit of 200,000.
TEST_F(FxWalk, TooManyItemsFailTheWholeListing) {
    ASSERT_NE(nullptr, zn_log_file(at("engine.log").c_str()));
    make_dir(at("many"));
    for (int i = 0; i < 49; ++i) make_file(at("many/f" + std::to_string(i)));
    std::vector<zn::fx::Thing> things;
    for (int i = 0; i < 4096; ++i) things.push_back(thing(ZN_FX_FOLDER, at("many")));
    auto o = offer_of(std::move(things));
    zn::fx::build_listing(*o);
    EXPECT_EQ(zn::fx::kListingFailed, o->listing_state);
    EXPECT_TRUE(o->listing.empty());

    auto fits = offer_of({});
    for (int i = 0; i < 4000; ++i) fits->things.push_back(thing(ZN_FX_FOLDER, at("many")));
    zn::fx::build_listing(*fits);
    EXPECT_EQ(zn::fx::kListingBuilt, fits->listing_state);
    EXPECT_EQ(200'000u, fits->items.size());
    std::ifstream in(at("engine.log"));
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, log.find("listed 196000 files and 4000 folders, 0.0 MB: too many, not given"));
    EXPECT_NE(std::string::npos, log.find("listed 196000 files and 4000 folders, 0.0 MB\n"));
}

}  // namespace
