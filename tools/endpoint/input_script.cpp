// Reading and sending the viewer's input script.
#include "input_script.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace tool {
namespace {

// Turns a script of blank-separated words into input events and sends them to the host.
// parse_input_script hands each word to add_word, which splits it at the colon, checks the
// argument with number or code_points and appends events; one bad word fails the whole script.
// send_input_script then feeds the events to the endpoint as its queue has room and polls for the
// acknowledgements, so it can hold its caller for about ten seconds.
bool number(const std::string& s, long lo, long hi, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" fails the end check. A value too
    // large for long comes back as LONG_MAX and fails the range check of the callers here.
    return *end == '\0' && *out >= lo && *out <= hi;
}

// The Unicode scalars of UTF-8 text; false for anything that is not UTF-8.
bool code_points(const std::string& s, std::vector<uint32_t>* out) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
        if (n == 0 || i + size_t(n) > s.size()) return false;
        // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for two, three or four
        // bytes. For C3 A9, 0xC3 gives 3, and 3 << 6 | 0x29 is 0xE9.
        uint32_t c = n == 1 ? b : b & (0x7f >> n);
        for (int k = 1; k < n; ++k) {
            const auto x = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((x & 0xC0) != 0x80) return false;
            c = c << 6 | (x & 0x3f);
        }
        out->push_back(c);
        i += size_t(n);
    }
    return true;
}

InputEvent event(uint32_t type) {
    InputEvent e{};
    e.type = type;
    return e;
}

bool add_word(const std::string& word, std::vector<InputEvent>& out) {
    // Only the first colon splits, so "text:a:b" types "a:b".
    const size_t colon = word.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = word.substr(0, colon), arg = word.substr(colon + 1);
    long a = 0, b = 0;
    if (kind == "click") {
        // Coordinates end at 65534, so a click cannot carry the 0xffff that a scroll puts in x and
        // y.
        const size_t comma = arg.find(',');
        if (comma == std::string::npos || !number(arg.substr(0, comma), 0, 65534, &a) ||
            !number(arg.substr(comma + 1), 0, 65534, &b)) {
            return false;
        }
        for (uint32_t down : {1u, 0u}) {
            InputEvent e = event(1);
            e.button = 1;
            e.down = down;
            e.x = uint32_t(a);
            e.y = uint32_t(b);
            out.push_back(e);
        }
        return true;
    }
    if (kind == "key") {
        if (!number(arg, 1, 255, &a)) return false;
        for (uint32_t down : {1u, 0u}) {
            InputEvent e = event(3);
            e.key = uint32_t(a);
            e.down = down;
            out.push_back(e);
        }
        return true;
    }
    if (kind == "text") {
        std::vector<uint32_t> codes;
        if (arg.empty() || !code_points(arg, &codes)) return false;
        for (uint32_t c : codes) {
            InputEvent e = event(4);
            e.code = c;
            out.push_back(e);
        }
        return true;
    }
    if (kind == "scroll") {
        if (!number(arg, -100, 100, &a)) return false;
        InputEvent e = event(2);
        e.dy = int32_t(a);
        e.x = e.y = 0xffff;
        out.push_back(e);
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<InputEvent>> parse_input_script(const std::string& script) {
    std::vector<InputEvent> out;
    std::istringstream words(script);
    std::string word;
    while (words >> word) {
        if (!add_word(word, out)) return std::nullopt;
    }
    return out;
}

bool send_input_script(zn_ep* ep, const std::vector<InputEvent>& events) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t sent = 0;
    // Taken before anything is sent, so that the final check counts only the numbers this call
    // used up.
    const uint32_t start = zn_ep_input_next(ep);
    while (std::chrono::steady_clock::now() < end) {
        for (int room = zn_ep_input_room(ep); room > 0 && sent < events.size(); --room) {
            zn_ep_send_input(ep, &events[sent++]);
        }
        if (sent == events.size() && zn_ep_input_acked(ep) == zn_ep_input_next(ep)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint32_t next = zn_ep_input_next(ep), acked = zn_ep_input_acked(ep);
    std::printf("input sent=%zu next=%u acked=%u\n", sent, next, acked);
    std::fflush(stdout);
    // sent counts calls, so the endpoint's numbering must also have moved by as many: from 5 to 8
    // for three events. The unsigned difference stays right when the counter wraps.
    return sent == events.size() && acked == next && next - start == sent;
}

}  // namespace tool
