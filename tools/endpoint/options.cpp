/*
 * Turns the command line into one Options value, or into a message on standard error and no value.
 * parse_options walks the arguments from left to right and hands parse_flag each flag together
 * with the argument after it; parse_flag says whether it consumed that argument. The small parsers
 * beneath it write straight into the Options object, so a refused value can leave it half filled,
 * which goes unseen because parse_options then returns nothing. Rules that tie several flags
 * together are checked after the walk, so the flags may come in either order. The key subcommand
 * has its own fixed argument shape and goes through print_identity_key instead.
 */
#include "options.h"

#include "input_script.h"
#include "zn/zn.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tool {
namespace {

constexpr const char* kUsage =
    "usage: halvane-endpoint host   --rv HOST:PORT --state DIR [--name NAME] [--port N]\n"
    "                               [--password-stdin] [--ask accept|decline|prompt|none]\n"
    "                               [--slots 1..4] [--idle-ms N] [--stats S] [--for S]\n"
    "                               [--video FPS:BYTES] [--input-gate N] [--offer PATH]\n"
    "                               [--display :N [--rights input,clipboard,files|none]\n"
    "                               [--capture-width N] [--agents on|off]]\n"
    "                               [--pattern WxH] [--pads] [--rumble L:S:MS] [--tone HZ]\n"
    "                               [--clipboard [--place DIR [--place-peer PROGRAM [--place-mount]]]]\n"
    "       halvane-endpoint viewer --rv HOST:PORT --state DIR --target ID [--name NAME]\n"
    "                               [--password-stdin] [--direct-only|--relay-only]\n"
    "                               [--expect-key HEX] [--port N] [--stats S] [--for S]\n"
    "                               [--input N] [--clip BYTES] [--blob BYTES] [--save-to DIR]\n"
    "                               [--decode [--expect-pattern] [--input-script SCRIPT]]\n"
    "                               [--show [--window WxH]] [--virtual-pad SPEC] [--sound]\n"
    "                               [--clipboard [--place DIR [--place-peer PROGRAM [--place-mount]]]]\n"
    "                               [--agent NAME] [--send NAME=VALUE]...\n"
    "                               [--auth-file FILE]\n"
    "       halvane-endpoint key --state DIR\n"
    "The password, when given, is the first line of standard input.\n"
    "--input, --clip and --blob: once the session is up, the viewer sends N numbered input\n"
    "events, a clipboard text replaced at once by another, and a blob, then leaves; the host\n"
    "prints what arrived. --input-gate N: the host's input gate holds every n-th event back.\n"
    "--display: the host shares that X display's screen, sound and input. --decode: the viewer\n"
    "decodes pictures and sound and sums them up at the end; after the first picture it sends\n"
    "the input script (\"click:X,Y key:USAGE text:TEXT scroll:DY\", picture pixels).\n"
    "--pattern WxH: the host sends a still desktop picture as H.264, 60 frames a second.\n"
    "--tone HZ: the host sends a sine of HZ as 10 ms Opus packets. --sound: the viewer plays the\n"
    "host's sound (PulseAudio) and prints \"sound packets=N decoded=M output=pulse|none\".\n"
    "--show: the viewer shows the picture in a window on $DISPLAY (content 1280x720 unless\n"
    "--window says otherwise) and prints every viewer event.\n"
    "--clipboard: the clipboard of $DISPLAY is mirrored with the other side; --place DIR: files\n"
    "the other side copies are served on the socket DIR/s (fetched into DIR/f), to PROGRAM only;\n"
    "--place-mount: the place starts PROGRAM as its file manager's extension, mounted on DIR/m.\n"
    "--pads: the host announces a pad, allows input and prints every pad state; --rumble\n"
    "L:S:MS (strengths 0..255, 1..1000 ms) also sends one rumble order once the pad moved.\n"
    "--virtual-pad SPEC: the viewer drives a virtual gamepad from 1 s after the session is up,\n"
    "SPEC and neutral in turn every 500 ms (SDL names: \"a,start,lefty=-32768\").\n"
    "--auth-file: the viewer sends the file's bytes (1 to 256) as its authentication info.\n"
    "key: prints \"key HEX\", the public key of the state folder's identity.\n"
    "--agent: the viewer names its AI agent once the session is up; --send: then sends each\n"
    "control a second apart (after the input script was acknowledged) and prints every element\n"
    "tree it gets as \"tree LINE\" lines.\n";

// Flags of the desktop features: given any of them, the tool prints every control it receives.
constexpr std::array<std::string_view, 17> kControlPrintingFlags = {
    "--display", "--rights", "--capture-width", "--decode", "--expect-pattern", "--input-script",
    "--pattern", "--show",   "--clipboard",     "--place",  "--agent",          "--send",
    "--pads",    "--rumble", "--virtual-pad",   "--tone",   "--sound"};

// Compares whole strings, so a flag has to stand in the list exactly as typed. parse_options asks
// this for each flag it accepted.
bool prints_controls(std::string_view flag) {
    for (std::string_view f : kControlPrintingFlags) {
        if (f == flag) return true;
    }
    return false;
}

// Reads a decimal number that must fill the whole string: "12x" stops at the x and fails with *out
// untouched. A number too large for 64 bits comes back from strtoull as the maximum, so a caller
// that needs a limit has to check it itself.
bool parse_u64(const char* s, uint64_t* out) {
    if (s == nullptr || *s == '\0') return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (*end != '\0') return false;
    *out = v;
    return true;
}

// Unlike parse_u64 this writes *out before it judges the text, so callers must look at the result
// first.
bool parse_double(const char* s, double* out) {
    if (s == nullptr || *s == '\0') return false;
    char* end = nullptr;
    *out = std::strtod(s, &end);
    // The comparison is false for NaN, so "nan" is refused together with negative numbers.
    return *end == '\0' && *out >= 0;
}

// Splits at the last colon, so a host that has colons itself keeps them: "[::1]:4000" gives host
// "[::1]" and port 4000.
bool split_host_port(std::string_view text, Options& o) {
    const size_t colon = text.rfind(':');
    uint64_t port = 0;
    // The copy into a std::string supplies the terminating null that parse_u64 needs and a
    // string_view does not promise.
    if (colon == std::string_view::npos ||
        !parse_u64(std::string(text.substr(colon + 1)).c_str(), &port) || port > 65535) {
        return false;
    }
    o.rv_host = std::string(text.substr(0, colon));
    o.rv_port = static_cast<uint32_t>(port);
    // ":4000" has a valid port but no host, and fails here.
    return !o.rv_host.empty();
}

// "FPS:BYTES" of the synthetic video.
bool parse_video(const char* s, Options& o) {
    // The value is null when the flag was the last argument; the parsers taking a plain pointer
    // check that themselves, except parse_target, whose caller does it.
    if (s == nullptr) return false;
    const char* colon = std::strchr(s, ':');
    uint64_t bytes = 0;
    // "30:20000" stores 30 in video_fps and reads 20000 as the bytes of a frame.
    if (colon == nullptr || !parse_double(std::string(s, colon).c_str(), &o.video_fps) ||
        !parse_u64(colon + 1, &bytes)) {
        return false;
    }
    // The narrowing comes before the range check, but the check uses the full 64-bit count, so a
    // value cut short here still makes the parse fail.
    o.video_bytes = static_cast<uint32_t>(bytes);
    return o.video_fps > 0 && o.video_fps <= 1000 && bytes <= 4'556'000;
}

// "none", or a comma list of "input", "clipboard" and "files".
bool parse_rights(std::string_view v, Options& o) {
    // The rights start out true in Options, so they are cleared before the named ones are set:
    // "input,files" leaves right_clipboard false. A repeated --rights replaces the earlier one for
    // the same reason.
    o.right_input = o.right_clipboard = o.right_files = false;
    if (v == "none") return true;
    // Takes one name off the front in each round. An empty list ends at once with no rights,
    // "input," is accepted because nothing is left after the comma, and ",input" fails on its
    // empty first name.
    while (!v.empty()) {
        const size_t comma = v.find(',');
        const std::string_view r = v.substr(0, comma);
        if (r == "input")
            o.right_input = true;
        else if (r == "clipboard")
            o.right_clipboard = true;
        else if (r == "files")
            o.right_files = true;
        else
            return false;
        // Without a comma left, the view becomes empty and ends the loop; npos + 1 would wrap to 0
        // and repeat the same name forever.
        v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
    }
    return true;
}

// "WxH", each side 16..8192; even for the encoder's pictures.
bool parse_size(const char* s, bool even, int* w, int* h) {
    if (s == nullptr) return false;
    const char* x = std::strchr(s, 'x');
    uint64_t a = 0, b = 0;
    // "1280x720" is cut at the x into 1280 and 720. The outputs are written only after both
    // checks, so a refused size keeps the former width and height.
    if (x == nullptr || !parse_u64(std::string(s, x).c_str(), &a) || !parse_u64(x + 1, &b))
        return false;
    // 1281x720 passes for --window but not for --pattern, which asks for even sides. The upper
    // limit also makes the later casts to int exact.
    if (a < 16 || b < 16 || a > 8192 || b > 8192 || (even && (a % 2 != 0 || b % 2 != 0)))
        return false;
    *w = int(a);
    *h = int(b);
    return true;
}

// "L:S:MS": strengths 0..255, 1..1000 ms.
bool parse_rumble(const char* s, Options& o) {
    if (s == nullptr) return false;
    const std::string v(s);
    // If the first colon is missing, b becomes npos as well, so the single test of b below covers
    // both colons. For "200:100:500", a is 3 and b is 7, which gives 200, 100 and 500; a third
    // colon would land in the last part and fail as a number.
    const size_t a = v.find(':'), b = a == std::string::npos ? a : v.find(':', a + 1);
    uint64_t l = 0, m = 0, ms = 0;
    if (b == std::string::npos || !parse_u64(v.substr(0, a).c_str(), &l) ||
        !parse_u64(v.substr(a + 1, b - a - 1).c_str(), &m) ||
        !parse_u64(v.substr(b + 1).c_str(), &ms))
        return false;
    // Zero milliseconds is refused because rumble_ms == 0 is how PadHost knows that no rumble was
    // asked for.
    if (l > 255 || m > 255 || ms < 1 || ms > 1000) return false;
    o.rumble_large = int(l);
    o.rumble_small = int(m);
    o.rumble_ms = uint32_t(ms);
    // Sets pads and returns true in one step, so --rumble works without --pads.
    return o.pads = true;
}

// "NAME=VALUE" of a control to send: a name of 1 to 15 bytes.
bool parse_send(const char* s, Options& o) {
    if (s == nullptr) return false;
    const char* eq = std::strchr(s, '=');
    // Only the first equals sign separates: "a=b=c" is name "a" with value "b=c". The value may be
    // empty, the name may not.
    if (eq == nullptr || eq == s || eq - s > 15) return false;
    // Appends, so each --send adds one more control in command-line order, where most repeated
    // flags overwrite.
    o.sends.emplace_back(std::string(s, eq), std::string(eq + 1));
    return true;
}

// The whole file, 1 to 256 bytes.
bool read_auth_file(const char* path, Options& o) {
    if (path == nullptr) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The empty braces are the end-of-stream iterator, so the whole file is read before its size
    // is judged.
    o.auth_info.assign(std::istreambuf_iterator<char>(in), {});
    return !o.auth_info.empty() && o.auth_info.size() <= 256;
}

// Digits of an id or alias, separators allowed ("123 456 789").
bool parse_target(const char* s, uint64_t* out) {
    // Collects the digits and drops the separators, so "12-34 5" becomes 12345. Text without a
    // digit leaves an empty string, which parse_u64 refuses.
    std::string digits;
    for (; *s; ++s) {
        if (*s >= '0' && *s <= '9')
            digits.push_back(*s);
        else if (*s != ' ' && *s != '-')
            return false;
    }
    return parse_u64(digits.c_str(), out);
}

// Handles one flag; false means an unknown flag or a bad or absent value. The flags in the first
// half take a value and those after used_value is cleared take none, so a new flag must go into
// the right half or parse_options will skip, or misread, the argument after it. The value may be
// null, and a branch that uses it must test that before touching it.
bool parse_flag(Options& o, std::string_view flag, const char* value, bool* used_value) {
    *used_value = true;
    uint64_t n = 0;
    if (flag == "--rv") return value && split_host_port(value, o);
    // The assignment comes first and the stored string is then tested, so an empty argument counts
    // as missing.
    if (flag == "--state") return value && !(o.state_dir = value).empty();
    if (flag == "--name") return value && !(o.name = value).empty();
    // The comma expression yields true whatever was stored; the bare assignment would turn port 0
    // into a failure.
    if (flag == "--port") return parse_u64(value, &n) && n <= 65535 && (o.udp_port = n, true);
    if (flag == "--slots") return parse_u64(value, &n) && n >= 1 && n <= 4 && (o.slots = n, true);
    if (flag == "--idle-ms") {
        if (value == nullptr) return false;
        o.idle_ms = std::atoi(value);
        return true;
    }
    if (flag == "--target") return value && parse_target(value, &o.target);
    // The key is 32 bytes as two hex digits each, the form print_identity_key prints. Only the
    // length is tested at this point.
    if (flag == "--expect-key")
        return value && std::strlen(value) == 64 && (o.expect_key_hex = value, true);
    if (flag == "--stats") return parse_double(value, &o.stats_every_s);
    if (flag == "--for") return parse_double(value, &o.run_for_s);
    if (flag == "--video") return parse_video(value, o);
    if (flag == "--pattern") return parse_size(value, true, &o.pattern_w, &o.pattern_h);
    // The lower limit keeps an accepted tone above 0, which parse_options relies on to tell
    // whether the flag was given.
    if (flag == "--tone")
        return parse_double(value, &o.tone_hz) && o.tone_hz >= 20 && o.tone_hz <= 20000;
    if (flag == "--window") return parse_size(value, false, &o.window_w, &o.window_h);
    if (flag == "--offer") return value && !(o.offer_path = value).empty();
    if (flag == "--save-to") return value && !(o.save_dir = value).empty();
    // The path must be absolute; an empty string fails the same test because its first character
    // is the null.
    if (flag == "--place") return value && value[0] == '/' && (o.place_dir = value, true);
    if (flag == "--place-peer") return value && value[0] == '/' && (o.place_peer = value, true);
    // Zero events are allowed here, while --clip and --blob below ask for at least one byte and at
    // most 1 MiB.
    if (flag == "--input")
        return parse_u64(value, &n) && n <= 100'000'000 && (o.traffic.input_events = n, true);
    if (flag == "--clip")
        return parse_u64(value, &n) && n >= 1 && n <= 1'048'576 && (o.traffic.clip_bytes = n, true);
    if (flag == "--blob")
        return parse_u64(value, &n) && n >= 1 && n <= 1'048'576 && (o.traffic.blob_bytes = n, true);
    if (flag == "--input-gate")
        return parse_u64(value, &n) && n >= 1 && n <= 1'000'000 && (o.input_gate_every = n, true);
    if (flag == "--agent") return value && !(o.agent = value).empty() && o.agent.size() <= 48;
    if (flag == "--send") return parse_send(value, o);
    if (flag == "--auth-file") return read_auth_file(value, o);
    if (flag == "--display") return value && !(o.display = value).empty();
    if (flag == "--rights") return value && parse_rights(value, o);
    if (flag == "--capture-width")
        return parse_u64(value, &n) && n >= 2 && n <= 16384 && (o.capture_width = int32_t(n), true);
    // The script is parsed here for the verdict alone, so a mistake in it stops the tool at
    // startup; what is kept is the text.
    if (flag == "--input-script")
        return value && parse_input_script(value) && !(o.input_script = value).empty();
    if (flag == "--agents") {
        // A missing value becomes an empty view, which is neither "on" nor "off" and so fails
        // below.
        const std::string_view v = value ? value : "";
        return (v == "on" || v == "off") && (o.agents = v == "on", true);
    }
    if (flag == "--ask") {
        // A string_view must not be built from a null pointer, hence the test before it.
        if (value == nullptr) return false;
        const std::string_view v(value);
        if (v == "accept")
            o.answer = Answer::accept;
        else if (v == "decline")
            o.answer = Answer::decline;
        else if (v == "prompt")
            o.answer = Answer::prompt;
        else if (v == "none")
            o.answer = Answer::none;
        else
            return false;
        return true;
    }
    if (flag == "--rumble") return parse_rumble(value, o);
    if (flag == "--virtual-pad") return value && *value != '\0' && !(o.virtual_pad = value).empty();
    *used_value = false;
    // From here on flags stand alone. Each assignment stores true and is also the result.
    if (flag == "--password-stdin") return o.password_stdin = true;
    if (flag == "--clipboard") return o.clipboard = true;
    // This and --relay-only write the same field, so the later of the two wins.
    if (flag == "--direct-only") return (o.route_mode = 1, true);
    if (flag == "--decode") return o.decode = true;
    if (flag == "--expect-pattern") return o.expect_pattern = true;
    if (flag == "--show") return o.show = true;
    if (flag == "--sound") return o.sound = true;
    if (flag == "--relay-only") return (o.route_mode = 2, true);
    if (flag == "--pads") return o.pads = true;
    if (flag == "--place-mount") return o.place_mount = true;
    return false;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc < 2 || (std::strcmp(argv[1], "host") != 0 && std::strcmp(argv[1], "viewer") != 0)) {
        std::fputs(kUsage, stderr);
        return std::nullopt;
    }
    o.host = std::strcmp(argv[1], "host") == 0;
    for (int i = 2; i < argc; ++i) {
        bool used_value = false;
        // Whatever follows is offered as the value, even another flag: "--name --port" sets the
        // name "--port".
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!parse_flag(o, argv[i], value, &used_value)) {
            std::fprintf(stderr, "halvane-endpoint: bad or incomplete option %s\n%s", argv[i],
                         kUsage);
            return std::nullopt;
        }
        // This has to run before the index moves on, while argv[i] is still the flag.
        if (prints_controls(argv[i])) o.print_controls = true;
        // With "--port 4000 --pads" this steps over 4000, and the loop's own step then reaches
        // --pads.
        if (used_value) ++i;
    }
    if (!o.place_dir.empty() && !o.clipboard) {
        std::fprintf(stderr, "halvane-endpoint: --place needs --clipboard\n");
        return std::nullopt;
    }
    if (o.place_mount && (o.place_dir.empty() || o.place_peer.empty())) {
        std::fprintf(stderr, "halvane-endpoint: --place-mount needs --place and --place-peer\n");
        return std::nullopt;
    }
    // Tells flags of the other side by values that differ from their defaults. That works because
    // no accepted value equals the default: a pattern is at least 16 wide and a tone at least 20
    // Hz.
    const bool misplaced =
        o.host ? (o.decode || o.show || o.sound || !o.agent.empty() || !o.sends.empty() ||
                  !o.virtual_pad.empty())
               : (!o.display.empty() || o.pattern_w != 0 || o.pads || o.tone_hz > 0);
    const bool misplaced_auth = o.host && !o.auth_info.empty();
    // Both options depend on decoded pictures: one compares them, the other waits for the first.
    const bool without_decode = !o.decode && (o.expect_pattern || !o.input_script.empty());
    // Target 0 stands for "not given", so an explicit "--target 0" is refused too.
    if (o.rv_host.empty() || o.state_dir.empty() || (!o.host && o.target == 0) || misplaced ||
        misplaced_auth || without_decode) {
        std::fputs(kUsage, stderr);
        return std::nullopt;
    }
    return o;
}

// Expects exactly program, subcommand, --state and folder. The status is 2 for wrong usage, 1 when
// the key cannot be had, and 0 after printing it.
int print_identity_key(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[2], "--state") != 0 || argv[3][0] == '\0') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    uint8_t key[32];
    if (zn_identity_public(argv[3], key) != 0) {
        std::fprintf(stderr, "halvane-endpoint: no identity in %s\n", argv[3]);
        return 1;
    }
    std::printf("key ");
    // Zero padding keeps two digits per byte, 10 as "0a", so the line carries 64 digits, the
    // length --expect-key asks for.
    for (uint8_t b : key) std::printf("%02x", b);
    std::printf("\n");
    return 0;
}

}  // namespace tool
