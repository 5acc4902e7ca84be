// The viewer's agent controls and the element trees it prints.
#include "agent_sends.h"

#include <cstdio>
#include <string_view>

namespace tool {

// Sends at most one NAME=VALUE for each call. With the session up at 0 s and no script to wait
// for, the first can go at 1 s. Later times count from the actual send, so a late call delays the
// rest instead of bunching them.
void AgentSends::tick(zn_ep* ep, bool up, bool script_done) {
    if (!up) return;
    const auto now = std::chrono::steady_clock::now();
    if (!agent_sent_) {
        agent_sent_ = true;
        if (!agent_.empty()) zn_ep_send_control(ep, "agent", agent_.c_str());
        due_ = now + std::chrono::seconds(1);
    }
    if (!script_done || next_ >= sends_.size() || now < due_) return;
    const auto& [name, value] = sends_[next_++];
    zn_ep_send_control(ep, name.c_str(), value.c_str());
    due_ = now + std::chrono::seconds(1);
}

void print_tree(const uint8_t* data, size_t length) {
    std::string_view text(reinterpret_cast<const char*>(data), length);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        std::printf("tree %.*s\n", int(line.size()), line.data());
        // A final newline adds no extra line, while an empty line inside the text is printed.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    std::fflush(stdout);
}

}  // namespace tool
