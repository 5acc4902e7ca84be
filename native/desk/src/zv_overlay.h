#pragma once
// The agent overlay on a picture view: the model, drawn over the picture by the view's widget on
// the executor's clock, built on first use and kept for the view's life (main thread). The name
// tag's call is in zv_links.h.
#include <functional>
#include <vector>

#include "desk/agent_overlay.h"
#include "platform/clock.h"
#include "platform/view_widget.h"

namespace desk {

class ZVView;

using OverlayPainter = std::function<void(void*, const AgentOverlay&, double)>;

class AgentOverlayPart final : public platform::ViewOverlay {
  public:
    AgentOverlayPart(const platform::Clock& clock, OverlayPainter painter)
        : clock_(clock), painter_(std::move(painter)) {}

    double now() const { return double(clock_.now_us()) / 1e6; }
    void draw(void* context) override;
    bool animating() const override { return model.animating(now()); }
    std::vector<platform::Rect> parts() const override;

    AgentOverlay model;

  private:
    const platform::Clock& clock_;
    OverlayPainter painter_;
};

void agent_on(ZVView& view, bool on, bool fresh);
// (x, y): the remote pixel the agent pointed at; click: a button went down there.
void agent_at(ZVView& view, int x, int y, bool click);
// The picture was placed anew at `picture` (view points).
void agent_layout(ZVView& view, platform::Rect picture);

}  // namespace desk
