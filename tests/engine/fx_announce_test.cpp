// Announcements, the register of the peer's offers, the allow mask and the "fx" capability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "datagram.h"
#include "fx_announce.h"
#include "fx_fixture.h"
#include "fx_peer.h"
#include "fx_reliable_seam.h"

namespace {

using fxtest::Arg;
using fxtest::FxEndpoints;
using Bytes = std::vector<uint8_t>;

struct SeenOffer {
    uint32_t id, how, x, y;
    std::string text;
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
};

std::vector<SeenOffer>* g_offers = nullptr;

void on_offer(void*, const zn_fx_offer_info* info) {
    SeenOffer s{info->offer_id, info->how, info->x, info->y, info->text, {}, {}};
    for (uint32_t i = 0; i < info->thing_count; ++i) {
        s.names.emplace_back(info->things[i].name);
        s.sizes.push_back(info->things[i].size);
    }
    g_offers->push_back(s);
}

// An announcement written by hand: (kind, name) things.
Bytes announcement(uint32_t id, const std::vector<std::pair<uint8_t, std::string>>& things,
                   const std::string& text = "") {
    Bytes b(13 + text.size());
    zn::put_u32(b.data(), id);
    b[4] = 1;
    zn::put_u16(b.data() + 9, static_cast<uint16_t>(text.size()));
    std::copy(text.begin(), text.end(), b.begin() + 11);
    zn::put_u16(b.data() + 11 + text.size(), static_cast<uint16_t>(things.size()));
    for (const auto& [kind, name] : things) {
        Bytes t(11);
        t[0] = kind;
        zn::put_u64(t.data() + 1, 77);
        zn::put_u16(t.data() + 9, static_cast<uint16_t>(name.size()));
        b.insert(b.end(), t.begin(), t.end());
        b.insert(b.end(), name.begin(), name.end());
    }
    return b;
}

class FxAnnounce : public FxEndpoints {
protected:
    void SetUp() override {
        FxEndpoints::SetUp();
        g_offers = &offers;
        viewer->cfg.on_fx_offer = on_offer;
    }
    void deliver(const Bytes& b) {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        zn::fx::on_announcement(viewer, b.data(), b.size());
    }
    std::vector<SeenOffer> offers;
};

TEST_F(FxAnnounce, WrittenAnnouncementReadsBackAtTheViewer) {
    Arg &pic = arg(), &doc = arg();
    const std::string long_name(1500, 'n');
    const zn_fx_thing things[] = {fxtest::picture(&pic),
                                  fxtest::file(&doc, "/home/u/отчёт.pdf", nullptr, 123456789012),
                                  fxtest::file(&doc, "/x", long_name.c_str())};
    doc.released = -1;  // two things share this arg
    const uint32_t id = zn_fx_offer(host, things, 3);
    ASSERT_NE(0u, id);
    Bytes buf(zn::fx::kMaxAnnouncement);
    const size_t n = zn::fx::write_announcement(*find(host, id), 3, "перетащено", -5, 70000,
                                                buf.data(), buf.size());
    ASSERT_GT(n, 0u);
    buf.resize(n);
    deliver(buf);
    ASSERT_EQ(1u, offers.size());
    const SeenOffer& s = offers[0];
    EXPECT_EQ(id, s.id);
    EXPECT_EQ(3u, s.how);
    EXPECT_EQ(0u, s.x);
    EXPECT_EQ(65535u, s.y);
    EXPECT_EQ("перетащено", s.text);
    EXPECT_EQ((std::vector<std::string>{"picture.png", "отчёт.pdf", std::string(1023, 'n')}), s.names);
    EXPECT_EQ(123456789012u, s.sizes[1]);

    // A text of 65,536 bytes travels empty; an offer that does not fit is not written.
    const std::string huge(65536, 't');
    const size_t m = zn::fx::write_announcement(*find(host, id), 1, huge.c_str(), 0, 0, buf.data(),
                                                buf.size());
    ASSERT_GT(m, 0u);
    EXPECT_EQ(0, zn::get_u16(buf.data() + 9));
    EXPECT_EQ(0u, zn::fx::write_announcement(*find(host, id), 1, "", 0, 0, buf.data(), 40));
}

TEST_F(FxAnnounce, ReceivedNamesAreSanitized) {
    struct Case {
        std::string sent;
        std::string shown;
    };
    const Case cases[] = {
        {"..", "_"}, {".", "_"}, {"", "_"}, {"a/b", "a_b"}, {"c\\d", "c_d"}, {"e\x01\x1f", "e__"},
        {std::string("..\0x", 4), ".._x"}, {std::string("\0", 1), "_"}, {"...", "..."},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        deliver(announcement(++id, {{ZN_FX_FILE, c.sent}}));
        ASSERT_FALSE(offers.empty());
        EXPECT_EQ(c.shown, offers.back().names.at(0));
        EXPECT_EQ(id, offers.back().id);
    }
}

TEST_F(FxAnnounce, AnnouncementsThatDoNotRead) {
    capture_log();
    Bytes extra = announcement(5, {{ZN_FX_FILE, "a"}});
    extra.push_back(0xEE);  // bytes after the last thing are ignored
    deliver(extra);
    ASSERT_EQ(1u, offers.size());

    Bytes too_many = announcement(6, {});
    zn::put_u16(too_many.data() + 11, 4097);
    const Bytes whole = announcement(7, {{ZN_FX_FILE, "abc"}}, "text");
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"offer id 0", announcement(0, {{ZN_FX_FILE, "a"}})},
        {"4097 things", too_many},
        {"kind 3", announcement(8, {{3, "a"}})},
        {"name of 1024 bytes", announcement(9, {{ZN_FX_FILE, std::string(1024, 'a')}})},
        {"ends inside a thing", Bytes(whole.begin(), whole.end() - 1)},
        {"ends inside the text", Bytes(whole.begin(), whole.begin() + 13)},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zn::fx::Announcement a;
        EXPECT_FALSE(zn::fx::fx_offer_parse(c.bytes.data(), c.bytes.size(), &a));
        deliver(c.bytes);
    }
    EXPECT_EQ(1u, offers.size());
    EXPECT_TRUE(logged("fx     an announcement that does not read"));
    EXPECT_TRUE(logged("fx     the other side has 1 thing(s) in its clipboard"));
}

TEST_F(FxAnnounce, RegisterRemembersRefusals) {
    deliver(announcement(10, {{ZN_FX_FILE, "a"}}));
    deliver(announcement(10, {{ZN_FX_FOLDER, "a"}}));  // same kinds again: shown again
    EXPECT_EQ(2u, offers.size());
    deliver(announcement(10, {{ZN_FX_PICTURE, "p"}}));  // other kinds: refused for good
    deliver(announcement(10, {{ZN_FX_FILE, "a"}}));
    EXPECT_EQ(2u, offers.size());
    deliver(announcement(11, {}));  // nothing offered
    EXPECT_EQ(2u, offers.size());

    std::lock_guard<std::mutex> hold(viewer->fx->lock);
    uint32_t mask = 9;
    EXPECT_EQ(-5, zn::fx::fx_pull_permission(viewer->fx, 10, &mask));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(-5, zn::fx::fx_pull_permission(viewer->fx, 11, &mask));
    EXPECT_EQ(0, zn::fx::fx_pull_permission(viewer->fx, 12345, &mask));
    EXPECT_EQ(3u, mask) << "an unknown offer counts as every kind";
}

TEST_F(FxAnnounce, RegisterHolds4096Offers) {
    for (uint32_t id = 1; id <= 4096; ++id) {
        const uint32_t kind = ZN_FX_FILE;
        ASSERT_TRUE(zn::fx::fx_offer_accept(viewer->fx, id, &kind, 1));
    }
    deliver(announcement(5000, {{ZN_FX_FILE, "late"}}));
    EXPECT_TRUE(offers.empty());
    std::lock_guard<std::mutex> hold(viewer->fx->lock);
    EXPECT_EQ(4096u, viewer->fx->peer_offers.size());
}

TEST_F(FxAnnounce, NarrowingTheAllowMask) {
    Arg &pic = arg(), &doc = arg();
    const zn_fx_thing p = fxtest::picture(&pic);
    const zn_fx_thing d = fxtest::file(&doc, "/tmp/d");
    const uint32_t pic_id = zn_fx_offer(viewer, &p, 1);
    const uint32_t doc_id = zn_fx_offer(viewer, &d, 1);
    deliver(announcement(20, {{ZN_FX_PICTURE, "p"}}));
    deliver(announcement(21, {{ZN_FX_FILE, "f"}}));
    ASSERT_EQ(2u, offers.size());

    zn_fx_allow_mask(viewer, ZN_FX_ALLOW_PICTURES | 4);  // only the two low bits count
    EXPECT_NE(nullptr, find(viewer, pic_id));
    EXPECT_EQ(nullptr, find(viewer, doc_id));
    EXPECT_EQ(1, doc.released);
    deliver(announcement(22, {{ZN_FX_FILE, "f"}}));
    deliver(announcement(23, {{ZN_FX_PICTURE, "p2"}}));
    EXPECT_EQ(3u, offers.size());
    {
        std::lock_guard<std::mutex> hold(viewer->fx->lock);
        EXPECT_EQ(ZN_FX_ALLOW_PICTURES, static_cast<int>(viewer->fx->allow));
        EXPECT_EQ(0, zn::fx::fx_pull_permission(viewer->fx, 20, nullptr));
        EXPECT_EQ(-5, zn::fx::fx_pull_permission(viewer->fx, 21, nullptr));
        EXPECT_EQ(-5, zn::fx::fx_pull_permission(viewer->fx, 999, nullptr));
    }

    zn_fx_allow(viewer, 0);
    EXPECT_EQ(1, pic.released);
    EXPECT_EQ(0, live_offers(viewer));
    zn_fx_allow(viewer, 1);  // widening again does not revive a refusal
    deliver(announcement(20, {{ZN_FX_PICTURE, "p"}}));
    EXPECT_EQ(3u, offers.size());
    std::lock_guard<std::mutex> hold(viewer->fx->lock);
    EXPECT_EQ(-5, zn::fx::fx_pull_permission(viewer->fx, 23, nullptr));
}

size_t queued_of_type(zn_ep* ep, uint8_t type) {
    size_t n = 0;
    for (const auto& q : ep->st.queues) {
        for (const zn::QEntry* e = q.head; e != nullptr; e = e->next) n += e->bytes[0] == type;
    }
    return n;
}

TEST_F(FxAnnounce, NarrowingDropsQueuedFileFrames) {
    session_with_fx();
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    const uint8_t body[20] = {};
    for (uint8_t type = zn::kFrameFileFirst; type <= zn::kFrameFileLast; ++type) {
        ASSERT_EQ(0, zn::queue_frame(host, zn::kQControl, type, body, sizeof body, false, 0));
        ASSERT_EQ(0, zn::queue_frame(host, zn::kQVideo, type, body, sizeof body, false, 0));
    }
    ASSERT_EQ(0, zn::queue_frame(host, zn::kQControl, zn::kFrameControl, body, 4, false, 0));
    const size_t control_before = host->st.queues[zn::kQControl].count;
    zn_fx_allow_mask(host, 3);  // widening or keeping cuts nothing
    EXPECT_EQ(control_before, host->st.queues[zn::kQControl].count);

    zn_fx_allow_mask(host, 1);
    for (uint8_t type = zn::kFrameFileFirst; type <= zn::kFrameFileLast; ++type) {
        EXPECT_EQ(0u, queued_of_type(host, type));
    }
    EXPECT_EQ(control_before - 5, host->st.queues[zn::kQControl].count);
    EXPECT_EQ(0u, host->st.queues[zn::kQVideo].count);
    EXPECT_EQ(0u, host->st.queues[zn::kQVideo].bytes);
    EXPECT_EQ(nullptr, host->st.queues[zn::kQVideo].tail);
    size_t bytes = 0;
    for (const zn::QEntry* e = host->st.queues[zn::kQControl].head; e; e = e->next) bytes += e->len;
    EXPECT_EQ(bytes, host->st.queues[zn::kQControl].bytes);
}

TEST_F(FxAnnounce, AnnouncingNeedsALiveOfferAndAPeerWithFileTransfer) {
    Arg& pic = arg();
    const zn_fx_thing p = fxtest::picture(&pic);
    const uint32_t id = zn_fx_offer(host, &p, 1);
    EXPECT_EQ(-1, zn_fx_announce(host, id, 1, "", 0, 0)) << "no session";
    EXPECT_EQ(-1, zn_fx_announce(nullptr, id, 1, "", 0, 0));
    EXPECT_EQ(0, zn_fx_peer(host));
}

TEST_F(FxAnnounce, CapabilityControl) {
    bring_up();
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    zn::fx::fx_session(host, true);
    struct Case {
        const char* value;
        int peer;
    };
    for (const Case c : {Case{"1", 1}, Case{"0", 0}, Case{"7", 1}, Case{"-1", 0}, Case{"x", 0},
                         Case{"99999999999999999999", 1}}) {
        SCOPED_TRACE(c.value);
        zn::fx::on_peer_control(host, c.value);
        EXPECT_EQ(c.peer, zn_fx_peer(host));
    }
    zn::fx::on_peer_control(host, "1");
    zn::fx::fx_session(host, false);
    EXPECT_EQ(0, zn_fx_peer(host)) << "a session change clears the flag";

    zn::fx::fx_session(host, true);
    const size_t before = queued_of_type(host, zn::kFrameControl);
    net.clock.advance_us(5'000'000);
    zn::fx::capability_timer(host, net.now());
    EXPECT_EQ(before, queued_of_type(host, zn::kFrameControl)) << "5 s is not more than 5 s";
    net.clock.advance_us(1);
    zn::fx::capability_timer(host, net.now());
    EXPECT_EQ(before + 1, queued_of_type(host, zn::kFrameControl));
}

}  // namespace

namespace {

TEST_F(FxAnnounce, AnnouncementTravelsToTheViewerAsAReliableMessage) {
    session_with_fx();
    Arg& pic = arg();
    const zn_fx_thing things[] = {fxtest::picture(&pic)};
    const uint32_t id = zn_fx_offer(host, things, 1);
    ASSERT_NE(0u, id);
    ASSERT_EQ(0, zn_fx_announce(host, id, 1, "скопировано", 0, 0));
    EXPECT_EQ(1, zn_ep_blob_busy(host));
    ASSERT_TRUE(net.run_until([&] { return !offers.empty(); }, 1'000'000));
    EXPECT_EQ(id, offers[0].id);
    EXPECT_EQ("скопировано", offers[0].text);
}

}  // namespace
