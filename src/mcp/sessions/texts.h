#pragma once
// Sentences the agent reads that more than one tool answers with.
namespace mcp::sessions {

inline constexpr const char* kSignedOutText =
    "Halvane has no list of the user's computers yet (signed out, or the app is still starting); "
    "ask the user to open Halvane and sign in";
inline constexpr const char* kTurnOnHint =
    "in the computer's menu (its «…» button, «Доступ для ИИ») or in Settings → AI agents "
    "(«Настройки → ИИ-агенты»)";

}  // namespace mcp::sessions
