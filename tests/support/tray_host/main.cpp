// halvane-fake-tray-host: a stand-in desktop tray host on the session bus, driven by a test
// through its standard input and output, one line each way:
//   it prints "watching" once it owns the watcher's name, then "item BUS PATH" when an item
//   registers;
//   "labels" answers "labels [...]" (the item's menu labels as a JSON array, "-" for a
//   separator); "click LABEL" clicks that entry and answers "clicked LABEL" or "missing LABEL".
// It ends when its input ends.
#include <cstdio>
#include <string>

#include "fake_watcher.h"

namespace {

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Host {
    tray_host::FakeWatcher watcher;
    GMainLoop* loop = nullptr;
    std::string announced;
};

void answer(Host& host, const std::string& line) {
    if (line == "labels") {
        std::string list = "[";
        for (const auto& label : host.watcher.menu_labels())
            list += (list.size() > 1 ? "," : "") + json_text(label);
        say("labels " + list + "]");
    } else if (line.rfind("click ", 0) == 0) {
        const std::string label = line.substr(6);
        say((host.watcher.click(label) ? "clicked " : "missing ") + label);
    } else {
        say("unknown " + line);
    }
}

}  // namespace

int main() {
    Host host;
    if (!host.watcher.ok()) {
        std::fprintf(stderr, "halvane-fake-tray-host: no session bus\n");
        return 1;
    }
    host.loop = g_main_loop_new(nullptr, FALSE);
    // Announces the name, then the item, as they come.
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto& h = *static_cast<Host*>(data);
            if (h.announced.empty() && h.watcher.owned()) {
                h.announced = "-";
                say("watching");
            }
            if (!h.watcher.item_bus.empty() && h.announced != h.watcher.item_bus) {
                h.announced = h.watcher.item_bus;
                say("item " + h.watcher.item_bus + " " + h.watcher.item_path);
            }
            return G_SOURCE_CONTINUE;
        },
        &host);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(
        input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
            auto& h = *static_cast<Host*>(data);
            gchar* text = nullptr;
            gsize length = 0;
            if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) !=
                G_IO_STATUS_NORMAL) {
                g_main_loop_quit(h.loop);
                return G_SOURCE_REMOVE;
            }
            std::string line(text, length);
            g_free(text);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            answer(h, line);
            return G_SOURCE_CONTINUE;
        },
        &host);
    g_main_loop_run(host.loop);
    g_io_channel_unref(input);
    g_main_loop_unref(host.loop);
    return 0;
}
