#pragma once
// Command line of halvane-endpoint.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "traffic.h"

namespace tool {

// none: the host takes no requests, so only its password admits a viewer.
enum class Answer { accept, decline, prompt, none };

struct Options {
    bool host = false;
    std::string rv_host;
    uint32_t rv_port = 0;
    std::string state_dir;
    std::string name;
    uint32_t udp_port = 0;
    uint32_t route_mode = 0;  // viewer: 0 direct then relay, 1 direct only, 2 relay only
    bool password_stdin = false;
    Answer answer = Answer::prompt;  // host, ask mode
    uint32_t slots = 1;
    int32_t idle_ms = 0;
    uint64_t target = 0;  // viewer
    std::string expect_key_hex;
    std::vector<uint8_t> auth_info;  // viewer: sent as the request's authentication info
    double stats_every_s = 0;
    double run_for_s = 0;  // 0: until interrupted (host) or the session ends (viewer)
    double video_fps = 0;  // host: synthetic video while a session is up; 0 = none
    uint32_t video_bytes = 0;
    TrafficPlan traffic;            // viewer: sent once the session is up, then the viewer leaves
    uint32_t input_gate_every = 0;  // host: the input gate says "not now" to every n-th ask
    std::string offer_path;         // host: offered to the viewer once it can take files
    std::string save_dir;           // viewer: the first offer is saved here, then the viewer ends
    bool clipboard = false;         // a clipboard bridge on $DISPLAY's clipboard
    std::string place_dir;   // with --clipboard: the file place's folder (socket "s", files "f")
    std::string place_peer;  // the program the place admits (none: any of this user)
    bool place_mount = false;  // the place starts place_peer as its extension, mounted on DIR/m
    // Host: the host context (screen, sound and input of this X display, ":N") instead of a bare
    // endpoint, the rights an accepted request gets, the largest picture width.
    std::string display;
    bool agents = true;  // host with --display: off answers every AI agent "disabled"
    bool right_input = true;
    bool right_clipboard = true;
    bool right_files = true;
    int32_t capture_width = 0;
    // Viewer: pictures decoded off the engine thread and sound decoded, with a summary at the
    // end; the pictures compared with the test desktop's; input sent after the first picture.
    bool decode = false;
    bool expect_pattern = false;
    std::string input_script;
    // viewer: a viewer context on GTK's loop shows the picture in a window of this content size
    bool show = false;
    int window_w = 1280;
    int window_h = 720;
    // host: a still desktop picture of this size as H.264 at 60 frames a second (0: none)
    int pattern_w = 0;
    int pattern_h = 0;
    // host: announce a pad and allow input at each session start; print every pad state
    bool pads = false;
    // host (implies pads): one rumble order to the viewer's pad once it moved; ms 0 = none
    int rumble_large = 0;
    int rumble_small = 0;
    uint32_t rumble_ms = 0;
    // viewer: a viewer context with SDL's controllers and one virtual gamepad that alternates
    // between this spec and neutral
    std::string virtual_pad;
    // host: 10 ms Opus packets of a sine of this frequency while a session is up (0: none)
    double tone_hz = 0;
    // viewer: the host's sound plays through the viewer's sound object, summed up at the end
    bool sound = false;
    // viewer: "agent" with this name once the session is up, then each control (name, value) a
    // second apart once the input script was acknowledged
    std::string agent;
    std::vector<std::pair<std::string, std::string>> sends;
    // Every control message received is printed as "control NAME VALUE". On with any flag of
    // the desktop features (kControlPrintingFlags in options.cpp).
    bool print_controls = false;
};

// nullopt after printing what is wrong (or the usage) to standard error.
std::optional<Options> parse_options(int argc, char** argv);

// `halvane-endpoint key --state DIR`: prints "key <64 hex>", the public key of the state
// folder's identity (made when there is none). The exit status.
int print_identity_key(int argc, char** argv);

}  // namespace tool
