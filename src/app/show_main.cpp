// The main window brought forward.
#include "app/show_main.h"

namespace app {

void show_main(shell::Shell& shell) {
    shell.post_main([&shell] {
        auto* w = shell.window("main");
        if (!w) return;
        w->show();
        w->unminimize();
        w->set_focus();
    });
}

}  // namespace app
