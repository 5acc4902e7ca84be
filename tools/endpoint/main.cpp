// halvane-endpoint: runs one host or viewer endpoint and prints every status it reports, the
// requests it gets and the session statistics. A development and test tool.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "agent_sends.h"
#include "base/clock.h"
#include "clipboard.h"
#include "connect.h"
#include "file_transfer.h"
#include "input_script.h"
#include "lines.h"
#include "media_check.h"
#include "options.h"
#include "pad_host.h"
#include "pattern_video.h"
#include "show.h"
#include "synthetic_video.h"
#include "tone_sound.h"
#include "virtual_pad_viewer.h"
#include "zh_host.h"
#include "zn/zn.h"

namespace {

using Clock = std::chrono::steady_clock;

using tool::g_interrupted;

// Runs a host or a viewer endpoint from the command line, with State as the link between the
// engine's callbacks and the main thread. main fills State from the options, then run_host or
// run_viewer starts the endpoint, publishes its helpers in State and loops in serve until the work
// is over. The callbacks print what they get, pass it to the helpers that are set, and wake serve
// through mu and cv. Helpers are published through atomic pointers because callbacks can come
// while the main thread is still setting them up or taking them down.
struct State {
    bool print_controls = false;
    bool print_trees = false;  // viewer
    std::mutex mu;
    std::condition_variable cv;
    // Set at the first session and not cleared when it goes down: it says that there has been a
    // session, not that there is one now.
    bool was_up = false;
    bool ended = false;  // viewer: the attempt or the session is over
    // Ask numbers that on_request left open, oldest first; serve takes them out and asks on the
    // terminal.
    std::deque<uint64_t> to_answer;
    tool::Answer answer = tool::Answer::prompt;
    std::atomic<tool::VideoSender*> sender{nullptr};     // host with --video
    std::atomic<tool::PatternSender*> pattern{nullptr};  // host with --pattern
    tool::VideoCheck video;                              // viewer
    std::atomic<tool::FileSave*> save{nullptr};          // viewer with --save-to
    tool::Arrivals arrivals;                             // host: input events and reliable messages
    std::atomic<tool::PictureCheck*> pictures{nullptr};  // viewer with --decode
    std::atomic<tool::SoundCheck*> sound{nullptr};
    // A plain pointer is enough, because main sets it before the endpoint is started.
    tool::ToolClipboard* clipboard = nullptr;         // with --clipboard
    std::atomic<zn_ep*> ep{nullptr};                  // set before a session can come up
    std::atomic<tool::PadHost*> pads{nullptr};        // host with --pads
    std::atomic<desk::SoundPlayer*> player{nullptr};  // viewer with --sound
};

void on_input(void* user, const InputEvent* e) {
    static_cast<State*>(user)->arrivals.on_input(e);
}
int on_input_gate(void* user) {
    return static_cast<State*>(user)->arrivals.on_gate();
}
void on_clip(void* user, const char* text) {
    if (tool::ToolClipboard* c = static_cast<State*>(user)->clipboard) return c->on_clip(text);
    tool::Arrivals::on_clip(text);
}
void on_blob(void* user, int kind, const uint8_t* data, size_t length) {
    tool::Arrivals::on_blob(kind, data, length);
    if (kind == 6 && static_cast<State*>(user)->print_trees) tool::print_tree(data, length);
}

void on_fx_offer(void* user, const zn_fx_offer_info* offer) {
    auto* s = static_cast<State*>(user);
    if (s->clipboard) s->clipboard->on_fx_offer(offer);
    if (tool::FileSave* f = s->save.load()) f->on_offer(offer);
}

void on_recovery(void* user, uint32_t) {
    if (tool::VideoSender* v = static_cast<State*>(user)->sender.load()) v->want_key();
    if (tool::PatternSender* p = static_cast<State*>(user)->pattern.load()) p->want_key();
}

// Only the pattern sender follows the rate; the synthetic one is built with a fixed frame rate and
// size.
void on_rate(void* user, uint32_t bps) {
    if (tool::PatternSender* p = static_cast<State*>(user)->pattern.load()) p->set_rate(bps);
}

void on_video(void* user, const VideoFrame* f) {
    auto* s = static_cast<State*>(user);
    // A frame goes to one check or the other. With --decode, the out_of_order, damaged and
    // first_frame values of the video line therefore leave these frames out.
    if (tool::PictureCheck* p = s->pictures.load()) return p->on_frame(f);
    s->video.on_frame(f);
}

void on_audio(void* user, const uint8_t* data, int length, uint32_t seq, int64_t) {
    auto* s = static_cast<State*>(user);
    if (tool::SoundCheck* c = s->sound.load()) c->on_audio(data, length, seq);
    // A length of zero or less must not reach the cast to size_t, where a negative one would
    // become huge. The sound check above still counts such a packet.
    if (desk::SoundPlayer* p = s->player.load(); p != nullptr && length > 0)
        p->put(seq, base::SystemClock::instance().now_us(), data, size_t(length));
}

void on_control(void* user, const char* key, const char* value) {
    auto* s = static_cast<State*>(user);
    if (s->print_controls) tool::print_control(key, value);
    if (s->clipboard) s->clipboard->on_control(key, value);
    if (tool::PadHost* p = s->pads.load()) p->on_control(key, value);
}

void on_pad(void* user, const uint8_t state[12]) {
    if (tool::PadHost* p = static_cast<State*>(user)->pads.load()) p->on_pad(state);
}

void on_status(void* user, uint32_t code, const char* text) {
    tool::print_status(code, text);
    auto* s = static_cast<State*>(user);
    // A viewer's attempt ends with a refusal (7), a failure (8) or the end of its session (9).
    if (code == 7 || code == 8 || code == 9) {
        std::lock_guard<std::mutex> hold(s->mu);
        s->ended = true;
        s->cv.notify_all();
    }
}

void on_session(void* user, int up) {
    tool::print_session(up);
    auto* s = static_cast<State*>(user);
    // The clipboard and the pads are told before mu is taken, so their code does not run under the
    // lock that serve needs.
    if (s->clipboard) s->clipboard->on_session(s->ep.load(), up);
    if (tool::PadHost* p = s->pads.load()) p->on_session(up);
    std::lock_guard<std::mutex> hold(s->mu);
    if (up) s->was_up = true;
    s->cv.notify_all();
}

// Gives the engine the answer at once: 1 accepts, 0 declines. For a prompt it returns -1 and
// queues the ask number, and serve later answers with zn_ep_answer_request, so the callback does
// not wait for someone to type.
int on_request(void* user, const RequestRecord* r) {
    auto* s = static_cast<State*>(user);
    tool::print_request(r);
    switch (s->answer) {
        case tool::Answer::accept:
            return 1;
        case tool::Answer::decline:
        case tool::Answer::none:
            return 0;
        case tool::Answer::prompt:
            break;
    }
    std::lock_guard<std::mutex> hold(s->mu);
    s->to_answer.push_back(r->ask_number);
    s->cv.notify_all();
    return -1;
}

void on_gone(void*, uint64_t ask_number, uint32_t code) {
    tool::print_gone(ask_number, code);
}

// The sent value comes from the synthetic sender alone and is 0 when none is published, also when
// a pattern is being sent.
void print_video(const EngineStats& st, const State& s) {
    std::printf(
        "video shown=%llu completed=%llu skipped=%llu recoveries=%llu key_frames=%llu "
        "last_frame=%u rebuilt=%llu parity_sent=%llu asked_again=%llu lost=%llu "
        "out_of_order=%llu damaged=%llu sent=%llu first_frame=%u rate_kbps=%.0f parity=%.2f\n",
        static_cast<unsigned long long>(st.frames_shown),
        static_cast<unsigned long long>(st.frames_completed),
        static_cast<unsigned long long>(st.frames_skipped),
        static_cast<unsigned long long>(st.recoveries),
        static_cast<unsigned long long>(st.key_frames_shown), st.last_frame,
        static_cast<unsigned long long>(st.fragments_rebuilt),
        static_cast<unsigned long long>(st.parity_fragments_sent),
        static_cast<unsigned long long>(st.packets_asked_again),
        static_cast<unsigned long long>(st.packets_lost),
        static_cast<unsigned long long>(s.video.out_of_order.load()),
        static_cast<unsigned long long>(s.video.damaged.load()),
        static_cast<unsigned long long>(s.sender.load() ? s.sender.load()->frames_sent() : 0),
        s.video.first_id.load(), st.rate_kbps, st.parity);
}

// Takes one snapshot of the engine's counters for both lines, so their numbers belong together,
// and flushes once after the second.
void print_stats(zn_ep* ep, const State& s) {
    EngineStats st{};
    zn_ep_get_stats(ep, &st);
    print_video(st, s);
    std::printf(
        "stats rtt_ms=%.2f min_rtt_ms=%.2f offset_ms=%.2f datagrams_sent=%llu bytes_sent=%llu "
        "packets_received=%llu bytes_received=%llu duplicates=%llu relay=%u lan=%u\n",
        st.rtt_ms, st.min_rtt_ms, st.clock_offset_ms,
        static_cast<unsigned long long>(st.datagrams_sent),
        static_cast<unsigned long long>(st.bytes_sent),
        static_cast<unsigned long long>(st.data_packets_received),
        static_cast<unsigned long long>(st.bytes_received),
        static_cast<unsigned long long>(st.duplicates), st.relay, st.lan);
    std::fflush(stdout);
}

// Fills what both roles share. The config borrows its strings from o and keeps state as the
// callbacks' user pointer, so both must outlive its use; run_host adds the password.
EndpointConfig base_config(const tool::Options& o, State* state) {
    EndpointConfig cfg{};
    cfg.role = o.host ? ZN_ROLE_HOST : ZN_ROLE_VIEWER;
    cfg.rv_host = o.rv_host.c_str();
    cfg.rv_port = o.rv_port;
    cfg.state_dir = o.state_dir.c_str();
    cfg.name = o.name.empty() ? nullptr : o.name.c_str();
    cfg.route_mode = o.route_mode;
    cfg.udp_port = o.udp_port;
    cfg.allow_requests = o.answer == tool::Answer::none ? 0 : 1;
    cfg.idle_timeout_ms = o.idle_ms;
    cfg.user = state;
    cfg.on_status = on_status;
    cfg.on_session = on_session;
    cfg.on_recovery = on_recovery;
    cfg.on_rate = on_rate;
    cfg.on_video = on_video;
    cfg.on_fx_offer = on_fx_offer;
    cfg.on_input = on_input;
    cfg.on_clip = on_clip;
    cfg.on_blob = on_blob;
    cfg.on_control = on_control;
    cfg.on_audio = on_audio;
    cfg.on_pad = on_pad;
    // Without a gate interval the callback stays null, as the zeroed config left it.
    if (o.input_gate_every != 0) cfg.on_input_gate = on_input_gate;
    return cfg;
}

// Runs until interrupted, the time is up or done() holds; answers prompted requests meanwhile.
// tick() runs on every turn without the state's lock (it may call into the engine).
template <typename Done, typename Tick>
void serve(zn_ep* ep, const tool::Options& o, State& s, Done done, Tick tick) {
    const auto start = Clock::now();
    // Due from the start, so the first statistics come as soon as there has been a session. With
    // an interval of 2 s and a session at 5 s, they print at about 5, 7 and 9 s.
    auto next_stats = start;
    std::unique_lock<std::mutex> hold(s.mu);
    // done() runs with mu held, so it can read was_up and ended directly but must not lock mu
    // itself.
    while (!g_interrupted && !done()) {
        hold.unlock();
        tick();
        hold.lock();
        const auto now = Clock::now();
        if (o.run_for_s > 0 && now - start >= std::chrono::duration<double>(o.run_for_s)) break;
        if (o.stats_every_s > 0 && now >= next_stats && s.was_up) {
            hold.unlock();
            print_stats(ep, s);
            hold.lock();
            next_stats = now + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(o.stats_every_s));
        }
        while (!s.to_answer.empty()) {
            const uint64_t ask = s.to_answer.front();
            s.to_answer.pop_front();
            // Released while waiting for the user and calling the engine, since on_status,
            // on_session and on_request take mu and would be stuck until a line was typed.
            hold.unlock();
            std::printf("accept request %llu? [y/n]\n", static_cast<unsigned long long>(ask));
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
            AnswerResult res{};
            const uint32_t code =
                zn_ep_answer_request(ep, ask, line == "y" || line == "yes", nullptr, nullptr, &res);
            std::printf("answered %llu: code %u\n", static_cast<unsigned long long>(ask), code);
            std::fflush(stdout);
            hold.lock();
        }
        // The signal handler only sets a flag and tick() has to be polled, so the wait is capped
        // at 100 ms. A notification that comes while the lock is released is missed, and costs no
        // more than that. An early wake only means one more turn.
        s.cv.wait_for(hold, std::chrono::milliseconds(100));
    }
}

int run_host(const tool::Options& o, State& s) {
    std::string password;
    if (o.password_stdin) password = tool::read_password();
    EndpointConfig cfg = base_config(o, &s);
    cfg.password = password.empty() ? nullptr : password.c_str();
    RequestQueueConfig queue{};
    queue.size = sizeof queue;
    queue.slots = o.slots;
    queue.user = &s;
    queue.on_incoming = on_request;
    queue.on_gone = on_gone;
    tool::PadHost pads(o);
    // Published before the endpoint starts, because pad and control callbacks look for it; the
    // endpoint itself is handed over just after the start.
    if (o.pads) s.pads = &pads;
    zn_ep* ep = zn_ep_start_queue_guarded(&cfg, &queue, nullptr, nullptr);
    s.ep = ep;
    pads.set_endpoint(ep);
    // Comes before the null check so that both outcomes clear the password. cfg.password points
    // into this string and must not be used from here on.
    tool::wipe(password);
    if (ep == nullptr) {
        // pads ends with this function while State lives on in main, so the pointer must not stay
        // behind.
        s.pads = nullptr;
        std::fprintf(stderr, "halvane-endpoint: the host did not start\n");
        return 2;
    }
    // Built even when not wanted, so that the common stop() below needs no case of its own; only a
    // frame rate above zero publishes and starts it.
    tool::VideoSender sender(ep, o.video_fps, o.video_bytes);
    if (o.video_fps > 0) {
        s.sender = &sender;
        sender.start();
    }
    tool::PatternSender pattern(ep, o.pattern_w, o.pattern_h);
    if (o.pattern_w > 0) {
        s.pattern = &pattern;
        if (!pattern.start()) {
            std::fprintf(stderr, "halvane-endpoint: no encoder for a %dx%d picture\n", o.pattern_w,
                         o.pattern_h);
            s.pattern = nullptr;
            zn_ep_stop_checked(ep);
            return 2;
        }
    }
    tool::ToneSender tone(ep, o.tone_hz);
    if (o.tone_hz > 0 && !tone.start()) {
        std::fprintf(stderr, "halvane-endpoint: no Opus encoder for the tone\n");
        zn_ep_stop_checked(ep);
        return 2;
    }
    tool::FileOffer offer(o.offer_path);
    // done() is never true here: a host runs until a signal or the --for time.
    serve(
        ep, o, s, [] { return false; },
        [&] {
            if (!o.offer_path.empty()) offer.poll(ep);
        });
    // The senders hold ep, so they stop before the endpoint does.
    sender.stop();
    pattern.stop();
    tone.stop();
    // Has to come before s.sender is cleared, or the video line would report sent=0.
    if (s.was_up) print_stats(ep, s);
    s.sender = nullptr;
    if (s.clipboard) s.clipboard->detach(ep);
    s.pattern = nullptr;
    const int stopped = zn_ep_stop_checked(ep);
    // Cleared only after the stop, so that callbacks during it still find the pads.
    s.pads = nullptr;
    return stopped == 0 ? 0 : 2;
}

int run_viewer(const tool::Options& o, State& s) {
    std::string password;
    if (o.password_stdin) password = tool::read_password();
    EndpointConfig cfg = base_config(o, &s);
    zn_ep* ep = zn_ep_start(&cfg);
    s.ep = ep;
    if (ep == nullptr) {
        tool::wipe(password);
        std::fprintf(stderr, "halvane-endpoint: the viewer did not start\n");
        return 2;
    }
    if (tool::connect_viewer(ep, o, password) != 0) {
        zn_ep_stop_checked(ep);
        return 2;
    }
    std::unique_ptr<tool::ViewerMedia> media;
    if (o.decode) {
        media = std::make_unique<tool::ViewerMedia>(ep, o.expect_pattern,
                                                    *tool::parse_input_script(o.input_script));
        s.pictures = &media->pictures;
        s.sound = &media->sound;
    }
    std::unique_ptr<desk::SoundPlayer> player;
    if (o.sound) {
        player = tool::make_tool_player();
        s.player = player.get();
    }
    bool traffic_ok = true;
    // Traffic needs a session, so a first serve waits until one has come up or the attempt has
    // ended. After the traffic the endpoint is closed, and the second serve below runs until the
    // end is reported.
    if (o.traffic.any()) {
        serve(
            ep, o, s, [&] { return s.was_up || s.ended; }, [] {});
        // Without a session nothing is sent and traffic_ok turns false, which makes the exit code
        // 1.
        traffic_ok = s.was_up && tool::send_traffic(ep, o.traffic);
        if (s.was_up) print_stats(ep, s);
        zn_ep_close(ep);
    }
    // Without --for, the viewer stays until its attempt or session ends, or its save is done.
    tool::FileSave save(o.save_dir);
    if (!o.save_dir.empty()) s.save = &save;
    tool::AgentSends agent(o.agent, o.sends);
    serve(
        ep, o, s, [&] { return s.ended || save.finished(); },
        [&] {
            if (!o.save_dir.empty()) save.poll(ep);
            if (media) media->tick();
            bool up;
            {
                // Copies the session's state under the lock and releases it before agent.tick,
                // which is given the endpoint.
                std::lock_guard<std::mutex> hold(s.mu);
                up = s.was_up && !s.ended;
            }
            // The agent is told whether the input script is done; without --decode there is no
            // script to wait for.
            agent.tick(ep, up, !media || media->script_done());
        });
    // With traffic, the statistics were already printed before the close.
    if (s.was_up && !o.traffic.any()) print_stats(ep, s);
    if (s.clipboard) s.clipboard->detach(ep);
    zn_ep_stop_checked(ep);
    s.save = nullptr;
    if (player) {
        // Withdrawn first, so that on_audio finds no player once it is being stopped.
        s.player = nullptr;
        player->stop();
        tool::print_sound_line(*player);
    }
    if (media && !media->finish()) traffic_ok = false;
    // With --save-to, the save alone decides the exit code; the traffic and script results do not
    // count.
    if (!o.save_dir.empty()) return save.code() == 1 ? 0 : 1;
    return s.was_up && traffic_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before parse_options, since this subcommand reads argc and argv itself.
    if (argc >= 2 && std::strcmp(argv[1], "key") == 0) return tool::print_identity_key(argc, argv);
    auto options = tool::parse_options(argc, argv);
    if (!options) return 2;
    struct sigaction sa {};
    // The handler only stores to an atomic flag, and serve does the rest. sa_flags stays 0, so
    // without SA_RESTART a signal ends a blocked read instead of resuming it.
    sa.sa_handler = [](int) { g_interrupted = true; };
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    State state;
    state.answer = options->answer;
    state.print_controls = options->print_controls;
    state.print_trees = !options->host;
    state.arrivals.gate_every = options->input_gate_every;
    // These three modes run on the options alone and leave State unused. The first that matches
    // wins.
    if (options->host && !options->display.empty()) return tool::run_zh_host(*options);
    if (options->show) return tool::run_show(*options);
    if (!options->virtual_pad.empty()) return tool::run_virtual_pad(*options);
    auto run = [&] {
        return options->host ? run_host(*options, state) : run_viewer(*options, state);
    };
    if (!options->clipboard) return run();
    auto clipboard = tool::ToolClipboard::make(*options);
    if (!clipboard) return 2;
    // Set before run() so that the callbacks see the clipboard from the first session on.
    state.clipboard = clipboard.get();
    return clipboard->run(run);
}
