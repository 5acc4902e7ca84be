#pragma once
// The agent overlay's model: whether the glowing edge, the agent's pointer with its name tag and
// a click's ripple show, where, and each animated value as a function of time (seconds). The
// view lays it out over its picture (y grows downward) and a renderer draws what it presents.
// Main thread.
#include <optional>
#include <string>
#include <string_view>

namespace desk {

struct OvPoint {
    double x = 0, y = 0;
};

struct OvRect {
    double x = 0, y = 0, w = 0, h = 0;
};

class AgentOverlay {
  public:
    static constexpr int kTop = 0, kBottom = 1, kLeft = 2, kRight = 3;

    AgentOverlay();

    void set_reduced_motion(bool on) { reduced_ = on; }
    // The picture's rectangle in the view and the width of the remote picture shown in it.
    void layout(OvRect picture, int shown_w);
    // False when nothing changed.
    bool agent_on(bool on, bool fresh, double now);
    void agent_at(int x, int y, bool click, double now);
    void named(std::string_view name);

    bool on() const { return on_; }
    const std::string& label() const { return label_; }
    const OvRect& picture() const { return rect_; }
    // The glow strips' depth into the picture, 22 to 70 points.
    double edge_depth() const;
    OvRect edge_frame(int edge) const;
    // The centre of the remote pixel (x, y) in the view.
    OvPoint point_of(int x, int y) const;

    // What shows at time t.
    double glow_opacity(double t) const;
    double edge_opacity(double t) const;
    // An edge's radial glow: its centre and the end of its reach, in the strip's unit square.
    OvPoint edge_centre(int edge) const;
    OvPoint edge_end(int edge, double t) const;
    double pointer_opacity(double t) const;
    OvPoint pointer_at(double t) const;
    struct Ripple {
        OvPoint at;
        double scale, opacity;
    };
    std::optional<Ripple> ripple(double t) const;
    // Something moves at t: the tick callback runs only then.
    bool animating(double t) const;

  private:
    struct Fade {
        double from = 0, to = 0, start = -1, length = 0;
        double at(double t) const;
        bool running(double t) const { return start >= 0 && t < start + length; }
    };

    bool on_ = false, fresh_ = false, reduced_ = false;
    int x_ = -1, y_ = -1;
    OvRect rect_;
    int shown_w_ = 0;
    std::string label_ = "AI";
    Fade glow_, pointer_fade_;
    double shimmer_start_ = -1;
    OvPoint move_from_, pointer_;
    double move_start_ = -1;
    OvPoint ripple_at_;
    double ripple_start_ = -1;
};

}  // namespace desk
