// The agent overlay on a viewer context's picture view: agent mode shows the glow, the agent's
// input moves its pointer (and follows a refit), its name sets the tag, reduced motion keeps
// still, and the widget is asked to draw only while something moves, only where it shows.
#include "desk/zv_agent.h"
#include "viewer_fixture.h"
#include "zv_overlay.h"

namespace {

using namespace viewer_test;

class AgentOverlayView : public ViewerFixture {
  protected:
    // A viewer showing a 1920 x 1080 picture, its session up.
    zv* showing() {
        zv* v = shown_and_up();
        v->view->set_sizes(1920, 1080, 0, 0);
        return v;
    }
    desk::AgentOverlayPart& part() {
        auto* p = dynamic_cast<desk::AgentOverlayPart*>(record().overlay.get());
        EXPECT_NE(p, nullptr);
        return *p;
    }
    const desk::AgentOverlay& model() { return part().model; }
    double later(double seconds) { return part().now() + seconds; }

    static InputEvent at(uint32_t type, uint32_t x, uint32_t y, uint32_t down = 0) {
        InputEvent e{};
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = 1;
        e.down = down;
        return e;
    }
    void input(zv* v, InputEvent e) {
        ASSERT_EQ(1, zv_agent_input(v, &e));
        run(1'000);
    }
};

TEST_F(AgentOverlayView, AgentModeShowsTheGlowFullyOnlyWhenFresh) {
    zv* v = showing();
    EXPECT_EQ(record().overlay, nullptr);  // built on first use
    struct Row {
        int fresh;
        double glow;
    };
    for (const Row r : {Row{1, 1.0}, Row{0, 0.4}}) {
        SCOPED_TRACE(r.fresh);
        zv_set_agent(v, 1, r.fresh);
        run(1'000);
        EXPECT_TRUE(model().on());
        EXPECT_DOUBLE_EQ(r.glow, model().glow_opacity(later(1)));
        const size_t changes = record().overlay_changes;
        zv_set_agent(v, 1, r.fresh);  // the same flags change nothing
        run(1'000);
        EXPECT_EQ(changes, record().overlay_changes);
    }
    zv_set_agent(v, 0, 0);
    run(1'000);
    EXPECT_FALSE(model().on());
    EXPECT_DOUBLE_EQ(0, model().glow_opacity(later(1)));
}

TEST_F(AgentOverlayView, ThePointerGoesWhereTheAgentPointsAndFollowsARefit) {
    zv* v = showing();
    zv_set_agent(v, 1, 1);
    run(1'000);
    input(v, at(0, 100, 50));
    const auto expect_on_pixel = [&](int x, int y) {
        const platform::Rect r = record().placement;
        const double k = r.w / 1920;
        const desk::OvPoint p = model().pointer_at(later(1));
        EXPECT_NEAR((x + 0.5) * k + r.x, p.x, 1e-9);
        EXPECT_NEAR((y + 0.5) * k + r.y, p.y, 1e-9);
    };
    expect_on_pixel(100, 50);
    EXPECT_DOUBLE_EQ(1, model().pointer_opacity(later(1)));
    zv_show(v, &window, 0, 0, 640, 480);  // a refit: letterboxed, a third of the size
    run(1'000);
    expect_on_pixel(100, 50);

    // Keys, scrolls without a position and relative moves leave the pointer where it is.
    InputEvent key{};
    key.type = 3;
    key.key = 30;
    input(v, key);
    input(v, at(2, 0xffff, 0xffff));
    InputEvent rel{};
    rel.type = 5;
    rel.dx = 40;
    input(v, rel);
    expect_on_pixel(100, 50);
    input(v, at(1, 1919, 1079, 1));
    expect_on_pixel(1919, 1079);
}

TEST_F(AgentOverlayView, AClickRipplesUnlessTheUserAsksForLessMotion) {
    struct Row {
        bool reduced;
        bool ripple, moves, still_after_a_second;
    };
    for (const Row r : {Row{false, true, true, false}, Row{true, false, false, true}}) {
        SCOPED_TRACE(r.reduced);
        zv* v = showing();
        const size_t i = records_.size() - 1;
        record(i).reduced_motion = r.reduced;
        zv_set_agent(v, 1, 1);
        run(1'000);
        input(v, at(0, 10, 10));
        input(v, at(1, 500, 500, 1));
        auto* p = dynamic_cast<desk::AgentOverlayPart*>(record(i).overlay.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(r.ripple, p->model.ripple(p->now() + 0.1).has_value());
        const desk::OvPoint end = p->model.point_of(500, 500);
        EXPECT_EQ(r.moves, p->model.pointer_at(p->now()).x != end.x);
        // The glow breathes for as long as agent mode lasts, unless motion is reduced.
        EXPECT_EQ(!r.still_after_a_second, p->model.animating(p->now() + 1));
        free_viewer(v);
    }
}

TEST_F(AgentOverlayView, TheAgentsNameSetsTheTag) {
    zv* v = showing();
    struct Row {
        const char* name;
        const char* label;
    };
    for (const Row r : {Row{"claude-code", "Claude Code"}, Row{"team_agent-x", "Team Agent X"},
                        Row{"\xff\xfe", "AI"}}) {
        SCOPED_TRACE(r.name);
        zv_control(v, "agent", r.name);
        run(1'000);
        EXPECT_EQ(r.label, model().label());
    }
    zv_control(v, "agent", "");  // an empty name leaves the tag alone
    run(1'000);
    EXPECT_EQ("AI", model().label());
}

TEST_F(AgentOverlayView, TheWidgetRedrawsOnlyTheShownPartsAndOnlyWhileTheyMove) {
    zv* v = showing();
    record().reduced_motion = true;
    zv_set_agent(v, 1, 1);
    run(1'000);
    input(v, at(1, 960, 540, 1));
    const platform::Rect pic = record().placement;
    const auto parts = part().parts();
    ASSERT_EQ(5u, parts.size());  // four glow strips and the pointer with its tag
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(parts[i].x, pic.x);
        EXPECT_GE(parts[i].y, pic.y);
        EXPECT_LE(parts[i].x + parts[i].w, pic.x + pic.w + 1e-9);
        EXPECT_LE(parts[i].y + parts[i].h, pic.y + pic.h + 1e-9);
        EXPECT_LT(parts[i].w * parts[i].h, pic.w * pic.h / 4);
    }
    const desk::OvPoint tip = model().pointer_at(part().now());
    EXPECT_TRUE(desk::contains(parts[4], tip.x, tip.y));
    EXPECT_TRUE(part().animating());  // fading in
    run(700'000);
    EXPECT_FALSE(part().animating());
    zv_set_agent(v, 0, 0);
    run(1'000);
    EXPECT_TRUE(part().animating());  // fading out
    run(400'000);
    EXPECT_FALSE(part().animating());
    EXPECT_TRUE(part().parts().empty());
}

}  // namespace
