#pragma once
// Viewer contexts on the simulated network registered in the engine's views as a connect
// registers them, and an application whose main-loop steps the test runs when it likes.
#include <string>
#include <utility>

#include "base/clock.h"
#include "engine/native/state.h"
#include "engine/native/view_end.h"
#include "fake_app.h"
#include "support/temp_dir.h"
#include "viewer_fixture.h"

namespace apptest {

class OpenViews : public viewer_test::ViewerFixture {
  protected:
    void TearDown() override {
        engine.views.lock()->clear();
        ViewerFixture::TearDown();
    }

    // Registers the viewer under the id; its record's callbacks stay the fixture's.
    std::shared_ptr<engine::ViewShared> open(const std::string& id, zv* v,
                                             engine::ViewStart start = {}) {
        start.view_id = id;
        auto shared = std::make_shared<engine::ViewShared>(app, services, std::move(start));
        engine.views.lock()->emplace(id, engine::View{{}, v, shared});
        return shared;
    }
    void close(const std::string& id) { engine.views.lock()->erase(id); }

    // A viewer whose session is up, registered under the id, showing a 320 x 192 picture.
    zv* live_view(const std::string& id) {
        zv* v = shown_and_up();
        open(id, v);
        feed(1, viewer_test::key_frame(320, 192, 10));
        run(2'000);
        return v;
    }

    // Runs the main-loop steps posted so far; how many there were.
    size_t run_posted() {
        std::vector<std::function<void()>> steps;
        std::swap(steps, app.posted);
        for (auto& step : steps) step();
        return steps.size();
    }

    test_support::TempDir folders_root{"halvane-openviews"};
    FakeApp app{folders_under(folders_root.path())};
    engine::Engine engine{base::SystemClock::instance()};
    std::shared_ptr<engine::Services> services = std::make_shared<engine::Services>();
    engine::Binding binding{app, engine, services};
};

}  // namespace apptest
