// The viewer's main-thread calls: placing the view in a window, its corners, the overlays that
// every view shares, and the keyboard focus.
#include "zv_context.h"
#include "zv_view.h"

using namespace desk;

extern "C" {

void zv_show(zv* v, void* window, double x, double y, double w, double h) {
    ZVView& view = *v->view;
    if (window == nullptr || !(w > 0) || !(h > 0)) {
        view.widget().set_visible(false);
        zv_pad_update(v);
        view.reset_cursor_rects();
        return;
    }
    view.widget().attach(window);
    const platform::Size content = view.widget().content_size();
    view.set_frame({x, y, w, h});
    view.widget().set_visible(true);
    view.set_corners(nullptr, w >= content.w - 1 && h >= content.h - 1);
    view.fit_picture();
    zv_pad_update(v);
}

void zv_set_corners(zv* v, double top_left, double top_right, double bottom_right,
                    double bottom_left) {
    const double radii[4] = {top_left, top_right, bottom_right, bottom_left};
    v->view->set_corners(radii, false);
}

void zv_set_overlays(const ViewerOverlay* overlays, int32_t count, int32_t dim) {
    ViewGlobals& g = view_globals();
    g.holes.clear();
    g.radii.clear();
    for (int32_t i = 0; overlays != nullptr && i < count; ++i) {
        g.holes.push_back({overlays[i].x, overlays[i].y, overlays[i].width, overlays[i].height});
        g.radii.push_back(overlays[i].radius);
    }
    g.dim = dim != 0;
    // A view may go while its neighbours are told; work on a copy of the set.
    const auto views = g.views;
    for (const auto& weak : views) {
        auto view = weak.lock();
        if (!view) continue;
        view->apply_overlays();
        zv_pad_update(view->session());
    }
}

void zv_focus(zv* v) {
    ZVView& view = *v->view;
    if (view_globals().dim || !zv_owns_view(v, view) || v->session_up.load() == 0 ||
        view.widget().window() == nullptr || !view.widget().visible())
        return;
    view.widget().take_focus();
}

void zv_restore_focus(zv* v) {
    ZVView& view = *v->view;
    if (view.widget().window_active() && !view.widget().has_focus() && v->view_only.load() == 0)
        zv_focus(v);
}

}  // extern "C"
