// The agent overlay's state and its animations as functions of time.
#include "desk/agent_overlay.h"

#include <algorithm>
#include <cmath>

#include "desk/agent_label.h"

namespace desk {
namespace {

// Keeps the overlay's animations as start times and end values and works out what is shown from a
// time the caller passes in; it runs no clock of its own. agent_on starts the fades and the
// shimmer, agent_at starts pointer moves and ripples, and the query methods give the state at time
// t. A start of -1 means that the animation is not running. The fades of agent_on and the moves of
// agent_at begin from the value shown at that moment, so an interrupted one goes on without a
// jump.
constexpr double kOnFade = 0.6, kOffFade = 0.3, kPointerFade = 0.25;
constexpr double kSpread = 0.9, kBreathe = 2.6, kMove = 0.22, kRipple = 0.45;

// A cubic Bezier timing curve through (0,0), (x1,y1), (x2,y2), (1,1): y for progress x.
double bezier(double x1, double y1, double x2, double y2, double x) {
    x = std::clamp(x, 0.0, 1.0);
    auto coord = [](double a, double b, double s) {
        return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s;
    };
    double lo = 0, hi = 1, s = x;
    // With both x values within 0 to 1, x does not fall as s grows, so halving closes in on the s
    // for the given x; 40 halvings leave an interval below 1e-12.
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        (coord(x1, x2, s) < x ? lo : hi) = s;
    }
    return coord(y1, y2, s);
}

double ease_default(double p) {
    return bezier(0.25, 0.1, 0.25, 1.0, p);
}

double ease_in_out(double p) {
    return bezier(0.42, 0.0, 0.58, 1.0, p);
}

// An auto-reversing, endless animation's progress at `elapsed`.
double breathing(double elapsed) {
    // A full cycle is 5.2, out and back. At 3.9 the phase is 1.5, which folds to 0.5 on the way
    // back.
    const double phase = std::fmod(elapsed, 2 * kBreathe) / kBreathe;
    return ease_in_out(phase <= 1 ? phase : 2 - phase);
}

OvPoint lerp(OvPoint a, OvPoint b, double p) {
    return {a.x + (b.x - a.x) * p, a.y + (b.y - a.y) * p};
}

}  // namespace

double AgentOverlay::Fade::at(double t) const {
    // With no start, no length or the time used up, the end value holds, so a finished fade needs
    // no clearing.
    if (start < 0 || length <= 0 || t >= start + length) return to;
    if (t <= start) return from;
    return from + (to - from) * ease_default((t - start) / length);
}

AgentOverlay::AgentOverlay() = default;

void AgentOverlay::layout(OvRect picture, int shown_w) {
    rect_ = picture;
    shown_w_ = shown_w;
    // The place is kept in shown pixels and worked out again for the new picture; -1 means there
    // is none yet.
    if (x_ >= 0) pointer_ = point_of(x_, y_);
}

double AgentOverlay::edge_depth() const {
    // Seven hundredths of the shorter side within limits: 720 gives 50.4, while 1080 gives 75.6
    // and is held to 70.
    return std::clamp(std::min(rect_.w, rect_.h) * 0.07, 22.0, 70.0);
}

OvRect AgentOverlay::edge_frame(int edge) const {
    // The strips are measured from the picture's own corner, while point_of adds the picture's
    // position.
    const double d = edge_depth();
    switch (edge) {
        case kTop:
            return {0, 0, rect_.w, d};
        case kBottom:
            return {0, rect_.h - d, rect_.w, d};
        case kLeft:
            return {0, 0, d, rect_.h};
        default:
            return {rect_.w - d, 0, d, rect_.h};
    }
}

OvPoint AgentOverlay::point_of(int x, int y) const {
    // One scale from the widths serves both axes, and a width below 1 is not divided by. With
    // picture width 960 and shown width 1920, x = 100 gives 50.25 plus the picture's x; the half
    // aims at the pixel's centre.
    const double k = shown_w_ < 1 ? 1.0 : rect_.w / shown_w_;
    return {(x + 0.5) * k + rect_.x, (y + 0.5) * k + rect_.y};
}

bool AgentOverlay::agent_on(bool on, bool fresh, double now) {
    // Repeating the same state must not restart running fades.
    if (on == on_ && fresh == fresh_) return false;
    const bool was_on = on_;
    // Read before the fades are replaced, as they are the new starting values.
    const double glow_now = glow_opacity(now), pointer_now = pointer_opacity(now);
    on_ = on;
    fresh_ = fresh;
    // A change of fresh alone keeps the shimmer's phase; it restarts only when the agent goes on.
    if (on != was_on) shimmer_start_ = on && !reduced_ ? now : -1;
    const double length = on ? kOnFade : kOffFade;
    glow_ = {glow_now, on ? (fresh ? 1.0 : 0.4) : 0.0, now, length};
    pointer_fade_ = {pointer_now, on && x_ >= 0 ? 1.0 : 0.0, now, length};
    if (!on) {
        // Forgetting the place makes the next agent_at a first one. pointer_ itself stays, so the
        // pointer fades out where it was.
        x_ = y_ = -1;
        move_start_ = ripple_start_ = -1;
    }
    return true;
}

void AgentOverlay::agent_at(int x, int y, bool click, double now) {
    if (!on_) return;
    const bool first = x_ < 0;
    // Taken before pointer_ and move_start_ change, so a new move begins where the pointer is
    // seen, even in the middle of an earlier move.
    const OvPoint shown = pointer_at(now);
    x_ = x;
    y_ = y;
    pointer_ = point_of(x, y);
    move_start_ = -1;
    // The first place has nothing to glide from, so the pointer fades in there.
    if (first) {
        pointer_fade_ = {0.0, 1.0, now, kPointerFade};
    } else if (!reduced_ &&
               (std::fabs(shown.x - pointer_.x) > 0.5 || std::fabs(shown.y - pointer_.y) > 0.5)) {
        move_from_ = shown;
        move_start_ = now;
    }
    if (click && !reduced_) {
        // The ripple sits at the target, not at the gliding pointer.
        ripple_at_ = pointer_;
        ripple_start_ = now;
    }
}

void AgentOverlay::named(std::string_view name) {
    label_ = agent_label(name);
}

double AgentOverlay::glow_opacity(double t) const {
    return glow_.at(t);
}

double AgentOverlay::edge_opacity(double t) const {
    // Full while the light spreads, then breathing between 0.72 and 1.
    if (shimmer_start_ < 0 || t < shimmer_start_ + kSpread) return 1.0;
    return 0.72 + 0.28 * breathing(t - shimmer_start_ - kSpread);
}

OvPoint AgentOverlay::edge_centre(int edge) const {
    switch (edge) {
        case kTop:
            return {0.5, 0};
        case kBottom:
            return {0.5, 1};
        case kLeft:
            return {0, 0.5};
        default:
            return {1, 0.5};
    }
}

OvPoint AgentOverlay::edge_end(int edge, double t) const {
    // The resting values, used when no shimmer runs. Both are fractions of the strip, as in
    // edge_centre.
    double reach = 0.42, depth = 1.0;
    if (shimmer_start_ >= 0 && t >= shimmer_start_) {
        const double e = t - shimmer_start_;
        if (e < kSpread) {
            const double p = bezier(0.16, 1, 0.3, 1, e / kSpread);
            reach = 0.03 + (0.42 - 0.03) * p;
            depth = 0.35 + (1.0 - 0.35) * p;
        } else {
            const double p = breathing(e - kSpread);
            // Halfway through a breath, p = 0.5 gives reach 0.41 and depth 0.98.
            reach = 0.34 + (0.48 - 0.34) * p;
            depth = 0.88 + (1.08 - 0.88) * p;
        }
    }
    const OvPoint c = edge_centre(edge);
    // Along the edge by the reach, into the picture by the depth (the bottom and right strips
    // reach inward, toward smaller coordinates).
    switch (edge) {
        case kTop:
            return {c.x + reach, c.y + depth};
        case kBottom:
            return {c.x + reach, c.y - depth};
        case kLeft:
            return {c.x + depth, c.y + reach};
        default:
            return {c.x - depth, c.y + reach};
    }
}

double AgentOverlay::pointer_opacity(double t) const {
    return pointer_fade_.at(t);
}

OvPoint AgentOverlay::pointer_at(double t) const {
    if (move_start_ < 0 || t >= move_start_ + kMove) return pointer_;
    if (t <= move_start_) return move_from_;
    return lerp(move_from_, pointer_, bezier(0.2, 0.8, 0.25, 1, (t - move_start_) / kMove));
}

std::optional<AgentOverlay::Ripple> AgentOverlay::ripple(double t) const {
    // The end is excluded, so the ripple is gone at exactly 0.45.
    if (ripple_start_ < 0 || t < ripple_start_ || t >= ripple_start_ + kRipple) return std::nullopt;
    const double p = bezier(0, 0, 0.58, 1, (t - ripple_start_) / kRipple);  // ease-out
    // It grows as it fades: p = 0.5 gives size 0.675 and opacity 0.475.
    return Ripple{ripple_at_, 0.35 + 0.65 * p, 0.95 * (1 - p)};
}

bool AgentOverlay::animating(double t) const {
    // A shimmer counts for as long as it has a start, because its breathing has no end; only
    // agent_on resets it.
    return glow_.running(t) || pointer_fade_.running(t) || shimmer_start_ >= 0 ||
           (move_start_ >= 0 && t < move_start_ + kMove) ||
           (ripple_start_ >= 0 && t < ripple_start_ + kRipple);
}

}  // namespace desk
