// The agent overlay on the picture view: built on a view's first agent call, told agent mode,
// the agent's pointings and name, laid out with every refit of the picture, and handed to the
// view's widget to draw on the executor's clock.
#include "zv_overlay.h"

#include <cmath>

#include "zv_context.h"
#include "zv_links.h"
#include "zv_view.h"

namespace desk {
namespace {

// The pointer's outline reaches 14 x 21.6 points from its tip, its shadow 1.5 lower; the tag
// starts 13 points right and 20 down, 18 high, and an em per byte bounds its text's width.
constexpr double kTagX = 13, kTagBottom = 38, kTagPad = 14, kEm = 11, kMargin = 3;
constexpr double kRippleRadius = 16;

platform::Rect around(OvPoint p, double right, double down) {
    return {p.x - kMargin, p.y - kMargin, right + 2 * kMargin, down + 2 * kMargin};
}

AgentOverlayPart& built(ZVView& view) {
    if (!view.agent_overlay) {
        zv* v = view.session();
        view.agent_overlay = std::make_shared<AgentOverlayPart>(v->platform.executor->clock(),
                                                                v->platform.overlay_painter);
        agent_layout(view, view.picture_rect(nullptr));
        view.widget().set_overlay(view.agent_overlay);
    }
    AgentOverlayPart& part = *view.agent_overlay;
    part.model.set_reduced_motion(view.widget().reduced_motion());
    return part;
}

}  // namespace

void AgentOverlayPart::draw(void* context) {
    if (painter_) painter_(context, model, now());
}

std::vector<platform::Rect> AgentOverlayPart::parts() const {
    const double t = now();
    std::vector<platform::Rect> out;
    const OvRect pic = model.picture();
    if (model.glow_opacity(t) > 0 || model.animating(t)) {
        for (int edge = 0; edge < 4; ++edge) {
            const OvRect e = model.edge_frame(edge);
            out.push_back({pic.x + e.x, pic.y + e.y, e.w, e.h});
        }
    }
    if (model.pointer_opacity(t) > 0) {
        const double tag_w = kTagPad + kEm * double(model.label().size());
        out.push_back(around(model.pointer_at(t), kTagX + tag_w, kTagBottom));
    }
    if (const auto ripple = model.ripple(t)) {
        const double r = kRippleRadius + 1;
        out.push_back(around({ripple->at.x - r, ripple->at.y - r}, 2 * r, 2 * r));
    }
    return out;
}

void agent_on(ZVView& view, bool on, bool fresh) {
    AgentOverlayPart& part = built(view);
    if (part.model.agent_on(on, fresh, part.now())) view.widget().overlay_changed();
}

void agent_at(ZVView& view, int x, int y, bool click) {
    AgentOverlayPart& part = built(view);
    if (!part.model.on()) return;
    part.model.agent_at(x, y, click, part.now());
    view.widget().overlay_changed();
}

void agent_named(ZVView& view, const char* name) {
    AgentOverlayPart& part = built(view);
    part.model.named(name);
    view.widget().overlay_changed();
}

void agent_layout(ZVView& view, platform::Rect picture) {
    if (!view.agent_overlay) return;
    view.agent_overlay->model.layout({picture.x, picture.y, picture.w, picture.h}, view.shown_w());
    view.widget().overlay_changed();
}

}  // namespace desk
