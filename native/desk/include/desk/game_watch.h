#pragma once
// The host's game watch: every 500 ms while capturing, whether a program hides the pointer (the
// viewer then sends relative moves) and which application is in front, for the viewer to adapt.
// Plain state and rules; the host context ticks it with the facts and sends what it says.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace desk {

struct GameWatch {
    bool hidden = false;
    bool held = false;
    uint64_t hidden_since_us = 0;
    bool sent_once = false;
    std::string last_sent;
    uint64_t last_sent_us = 0;
};

// What one tick says to send.
struct GameTick {
    std::optional<bool> mouse_held;  // "mouse" "held" / "free"
    std::optional<std::string> game_front;
};

// A program that lives in a game library's folder (Steam, Epic, GOG, ...).
bool game_program(const std::string& path);
// The "game-front" text: app, title, an empty field and the flag letters (F full screen, H
// pointer held, S game library), tab-separated; empty without an application.
std::string game_front_text(const platform::FrontWindow& front, bool held);

// One tick at now_us with the pointer hidden or not.
GameTick game_tick(GameWatch& w, uint64_t now_us, bool pointer_hidden,
                   const platform::FrontWindow& front);

}  // namespace desk
