#pragma once
// The updates state: what the update check found and what was downloaded. Registered second, after
// the account state; empty until the in-app updates fill it.
namespace app {

struct Updates {};

}  // namespace app
