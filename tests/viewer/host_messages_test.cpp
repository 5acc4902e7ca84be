// What the host sends besides video, as the viewer context acts on it: every control reaches the
// application after the viewer's own handling; the pointer image and tree blobs; the host's file
// offers and the progress of files this viewer offered; the agent's clipboard record.
#include <cstring>
#include <functional>

#include "platform/keys.h"
#include "viewer_fixture.h"

namespace {

using namespace viewer_test;

// Calls the viewer's context callbacks directly with what a host might send, then checks the
// viewer's own fields, the recorded view calls and the events the application gets. control() and
// blob() run 1 ms of virtual time afterwards, so work the callback leaves for later is done before
// the check. last() finds the newest event of a name. Most state carries over between steps of a
// test, so events are cleared wherever an absence or an exact count is checked.
class HostMessages : public ViewerFixture {
  protected:
    zv* up_and_quiet() {
        zv* v = shown_and_up();
        // Starting up makes events of its own, which would spoil the counts below.
        events.clear();
        return v;
    }
    void control(const char* name, const char* value) {
        viewer_cfg.on_control(viewer_cfg.user, name, value);
        run(1'000);
    }
    void blob(int kind, const std::vector<uint8_t>& bytes) {
        viewer_cfg.on_blob(viewer_cfg.user, kind, bytes.data(), bytes.size());
        run(1'000);
    }
    std::string last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return it->second;
        // Stands for no such event, which differs from an event with an empty value and from the
        // value "none" that a cursor event can have.
        return "(none)";
    }
};

TEST_F(HostMessages, ControlsActAndAlwaysReachTheApplication) {
    zv* v = up_and_quiet();
    struct Case {
        const char* name;
        const char* value;
        std::function<bool()> acted;
    };
    // The rows share one viewer and their order matters: an "off" or "free" row shows a change
    // only because the row before it switched the state on. Rows whose check just returns true
    // have no effect tested here beyond reaching the application.
    const Case cases[] = {
        {"fx-live", "1", [&] { return v->fx_live.load() == 1; }},
        {"fx-live", "0", [&] { return v->fx_live.load() == 0; }},
        {"clipboard", "on", [&] { return v->clipboard_host.load() == 1; }},
        {"clipboard", "off", [&] { return v->clipboard_host.load() == 0; }},
        {"input", "on", [&] { return v->input_allowed.load() == 1; }},
        {"input", "off", [&] { return v->input_allowed.load() == 0 && v->pads_active == 0; }},
        {"mouse", "held", [&] { return v->mouse_held.load() == 1 && v->host_mouse_mode == 1; }},
        {"mouse", "free", [&] { return v->mouse_held.load() == 0; }},
        {"os", "windows", [&] { return v->keys.remote_os == platform::kOsWindows; }},
        {"focus", "Terminal", [&] { return v->keys.terminal == 1; }},
        {"colours", "bt709", [] { return true; }},
        {"rumble", "0 1 200 100 50", [] { return true; }},
        {"something-new", "x", [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        events.clear();
        control(c.name, c.value);
        EXPECT_TRUE(c.acted());
        // Handling "mouse" can raise a lock event of the viewer's own. It is removed so that the
        // control itself must be the one event left.
        std::erase_if(events, [](const auto& e) { return e.first == "mouse-lock"; });
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(c.name, events[0].first);
        EXPECT_EQ(c.value, events[0].second);
    }
}

TEST_F(HostMessages, TheClipSetTextKeptForTheAgentEndsOnAWholeCharacter) {
    zv* v = up_and_quiet();
    // 62 ASCII bytes, then a two-byte character that would be split at 63.
    const std::string text = std::string(62, 'a') + "\xC3\xA9" + "tail";
    control("clip-set", text.c_str());
    std::lock_guard lock(v->agent_mu);
    // A cut at 63 bytes would keep 0xC3 without its second byte, so the copy stops at 62.
    EXPECT_EQ(std::string(62, 'a'), std::string(v->clip_set));
    EXPECT_TRUE(v->clip_set_fresh);
    // Only the agent's copy is shortened; the application gets the full 68 bytes.
    EXPECT_EQ(text, last("clip-set"));
}

// Builds a pointer blob: an 8-byte header with width and height in its first bytes, then 4 bytes a
// pixel. cursor(2, 2) is 8 + 16 = 24 bytes. Only the low byte of a size is written, so sizes must
// stay below 256.
std::vector<uint8_t> cursor(int w, int h) {
    std::vector<uint8_t> b = {uint8_t(w), 0, uint8_t(h), 0, 0, 0, 0, 0};
    b.resize(8 + size_t(w) * size_t(h) * 4, 0x80);
    return b;
}

TEST_F(HostMessages, PointerImagesShowWhileTheSessionLasts) {
    zv* v = up_and_quiet();
    v->view->set_sizes(1280, 720, 1280, 720);
    // The byte count matches the header here, so it is the width of 129 that gets the image
    // refused.
    blob(3, cursor(129, 10));
    EXPECT_EQ("(none)", last("cursor"));
    blob(3, cursor(2, 2));
    ASSERT_NE(nullptr, record().cursor);
    EXPECT_EQ(2, record().cursor->width);
    EXPECT_EQ(0u, last("cursor").find("0 0 data:image/png;base64,"));
    // A size of 0 x 0 is a valid message, just the header, and reports that there is no pointer
    // image.
    blob(3, cursor(0, 0));
    EXPECT_EQ("none", last("cursor"));
    zv_close(v);
    run(2'000);
    // Older cursor events must go, or last() would find one of them and hide whether the late blob
    // was dropped.
    events.clear();
    blob(3, cursor(2, 2));
    EXPECT_EQ("(none)", last("cursor"));
}

TEST_F(HostMessages, TreeBlobsAreTextWithoutNul) {
    up_and_quiet();
    blob(6, {'a', '\n', 'b'});
    EXPECT_EQ("a\nb", last("tree"));
    events.clear();
    // A NUL inside the text, an empty blob and an unknown kind are each dropped without an event.
    blob(6, {'a', 0, 'b'});
    blob(6, {});
    blob(9, {'x'});
    EXPECT_TRUE(events.empty());
}

TEST_F(HostMessages, OffersAndSendProgress) {
    up_and_quiet();
    std::vector<zn_fx_offer_thing> things = {{2, 10, "a.png"}, {1, 0, "Fotos"}, {0, 5, "b.txt"}};
    zn_fx_offer_info drag{4, 3, 0, 0, nullptr, uint32_t(things.size()), things.data()};
    viewer_cfg.on_fx_offer(viewer_cfg.user, &drag);
    run(1'000);
    EXPECT_EQ(
        R"({"offer":4,"from":"drag","items":[{"name":"a.png","kind":"picture","size":10},{"name":"Fotos","kind":"folder","size":0},{"name":"b.txt","kind":"file","size":5}]})",
        last("dragging"));
    events.clear();
    // The count of 1 exposes only the first entry, a.png. A drag of just a picture is not
    // announced, and neither is the next offer, whose second field is 2 instead of 3.
    zn_fx_offer_info pictures{5, 3, 0, 0, nullptr, 1, things.data()};
    viewer_cfg.on_fx_offer(viewer_cfg.user, &pictures);
    zn_fx_offer_info other{6, 2, 0, 0, nullptr, uint32_t(things.size()), things.data()};
    viewer_cfg.on_fx_offer(viewer_cfg.user, &other);
    run(1'000);
    EXPECT_TRUE(events.empty());
    viewer_cfg.on_fx_sent(viewer_cfg.user, 8, 0, 0);
    // Read without running the clock: progress reaches the application within the callback itself.
    EXPECT_EQ(R"({"send":8,"got":0,"total":0,"state":"run","error":0})", last("transfer"));
}

TEST_F(HostMessages, InAgentModeTheHostsClipboardIsKeptForTheAgent) {
    zv* v = up_and_quiet();
    v->agent_word = 1;
    v->agent_fresh = true;
    viewer_cfg.on_clip(viewer_cfg.user, "from the host");
    {
        // The inner block gives the lock back before the next callback, which has to write the
        // same record.
        std::lock_guard lock(v->agent_mu);
        EXPECT_EQ(1, v->agent_clip.kind);
        EXPECT_EQ("from the host", v->agent_clip.text);
        EXPECT_TRUE(v->agent_clip.fresh);
        EXPECT_EQ(1u, v->agent_clip.changes);
    }
    std::vector<zn_fx_offer_thing> things = {{2, 10, "a.png"}, {0, 5, "b.txt"}};
    zn_fx_offer_info pictures{11, 1, 0, 0, nullptr, 1, things.data()};
    viewer_cfg.on_fx_offer(viewer_cfg.user, &pictures);
    {
        std::lock_guard lock(v->agent_mu);
        EXPECT_EQ(2, v->agent_clip.kind);
        // A picture offer replaces the earlier text, so the agent cannot read old words beside a
        // new offer.
        EXPECT_EQ("", v->agent_clip.text);
        EXPECT_EQ(11u, v->agent_clip.offer);
    }
    zn_fx_offer_info files{12, 1, 0, 0, nullptr, 2, things.data()};
    viewer_cfg.on_fx_offer(viewer_cfg.user, &files);
    std::lock_guard lock(v->agent_mu);
    // One picture alone gave kind 2; with a file beside it the offer counts as files, and the text
    // holds its JSON description.
    EXPECT_EQ(3, v->agent_clip.kind);
    EXPECT_EQ(0u, v->agent_clip.text.find(R"({"offer":12,"from":"clipboard")"));
    EXPECT_EQ(3u, v->agent_clip.changes);
}

TEST_F(HostMessages, SavesNeedAFolderAndASession) {
    zv* v = make_viewer();
    // No session exists in this test, yet these calls give -22 and not -20: the folder is checked
    // before the session.
    EXPECT_EQ(-22, zv_fx_save(v, 1, ""));
    EXPECT_EQ(-22, zv_fx_save(v, 1, nullptr));
    EXPECT_EQ(-20, zv_fx_save(v, 1, state_.path().c_str()));
}

}  // namespace
