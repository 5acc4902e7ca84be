#pragma once
// The viewer's agent controls (--agent, --send): the agent's name once the session is up, then
// each NAME=VALUE a second apart once the input script (if any) was acknowledged; and the lines
// of the element trees the host sends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zn/zn.h"

namespace tool {

class AgentSends {
  public:
    AgentSends(std::string agent, std::vector<std::pair<std::string, std::string>> sends)
        : agent_(std::move(agent)), sends_(std::move(sends)) {}
    // The viewer's loop, on each turn: up while the session is, script_done once the input
    // script was acknowledged (or there is none).
    void tick(zn_ep* ep, bool up, bool script_done);

  private:
    std::string agent_;
    std::vector<std::pair<std::string, std::string>> sends_;
    bool agent_sent_ = false;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point due_{};
};

// "tree LINE" for each line of an element tree's text (a blob of kind 6).
void print_tree(const uint8_t* data, size_t length);

}  // namespace tool
