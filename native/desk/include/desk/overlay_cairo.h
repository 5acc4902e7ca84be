#pragma once
// Draws the agent overlay as it presents at time t with cairo, after the picture and inside the
// view's clip (y grows downward). The name tag is set in `family` (pango's name), semibold.
#include <cairo.h>

#include <string>

#include "desk/agent_overlay.h"

namespace desk {

void draw_agent_overlay(cairo_t* cr, const AgentOverlay& overlay, double t,
                        const std::string& family = "Sans");

}  // namespace desk
