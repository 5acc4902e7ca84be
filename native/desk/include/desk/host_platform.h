#pragma once
// What the host context is built on: the executor with its main hop, the codec, screen and sound
// sources, the sound encoder, the input poster and the way its endpoint is started and stopped.
// The C start (zh_start_queue_guarded) uses the process's default platform, Linux unless the
// application set another; tests start contexts on headless bundles with zh_start_on.
#include <cstdint>
#include <functional>
#include <memory>

#include "desk/zh.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/executor.h"
#include "platform/input_poster.h"
#include "platform/keyboard_layouts.h"
#include "platform/person_watch.h"
#include "platform/pictures.h"
#include "platform/screen_source.h"
#include "platform/sound_encoder.h"
#include "platform/sound_source.h"
#include "platform/thread_executor.h"
#include "platform/video_codec.h"

namespace desk {

struct EndpointSeam {
    std::function<zn_ep*(const EndpointConfig*, const RequestQueueConfig*, zn_admission_fn, void*)>
        start;
    std::function<int(zn_ep*)> stop;  // zn_ep_stop_checked's contract
};

// The endpoint of this process: zn_ep_start_queue_guarded and zn_ep_stop_checked.
EndpointSeam real_endpoint();

struct HostPlatform {
    std::shared_ptr<platform::Executor> executor;
    // Runs a job on the main thread and returns once it ran: at once when called there.
    std::function<void(platform::Job)> run_main_sync;
    platform::VideoBackend* video = nullptr;
    std::shared_ptr<platform::ScreenSource> screen;
    std::shared_ptr<platform::SoundSource> sound;           // null: no sound capture
    std::unique_ptr<platform::SoundEncoder> sound_encoder;  // null: the sound stays here
    std::shared_ptr<platform::InputPoster> input;
    EndpointSeam endpoint;
    // The windows of the application that must not be seen by the viewer, in screen pixels.
    platform::ProtectedRects protected_rects;
    // Plays the quiet test tone on this computer's default output (once per process).
    std::function<void()> start_test_tone;
    // The host's log lines; zn_log_text when empty.
    std::function<void(const char* tag, const char* text)> log;
    // The clipboard bridge's selections (made on the main thread: "" the clipboard, or an X
    // selection's name); none: the clipboard is not mirrored and drags out are not seen.
    std::function<std::unique_ptr<platform::Clipboard>(const std::string& selection)> clipboard;
    std::shared_ptr<platform::Pictures> pictures;
    // The front window, the pointer, the kind of computer and its desktop picture.
    std::shared_ptr<platform::DesktopFacts> facts;
    // What lies under a point of the screen (where dropped files go); none: the Desktop.
    std::shared_ptr<platform::Accessibility> accessibility;
    // The agent's facts: the keyboard layouts and the person at this computer; none: not known.
    std::shared_ptr<platform::KeyboardLayouts> layouts;
    std::shared_ptr<platform::PersonWatch> person;
};

// Starts a host context on the given platform (as zh_start_queue_guarded does on the default one).
zh* zh_start_on(HostPlatform platform, const HostConfig* config, const RequestQueueConfig* queue,
                zn_admission_fn admission, void* admission_user);

// The platform the C start builds each context on: the factory's, when the application set one
// (before its first start), else the Linux platform on default_thread_executor().
HostPlatform default_host_platform();
void set_platform_factory(std::function<HostPlatform()> factory);

// The Linux platform ($DISPLAY, the default PulseAudio server) on the given executor, without a
// clipboard: an application whose main loop is another executor's builds its factory on this.
HostPlatform linux_host_platform(std::shared_ptr<platform::Executor> executor,
                                 std::function<void(platform::Job)> run_main_sync);

// Headless backends (one 1280x720 screen that sends no picture, no sound, input posted nowhere)
// with the real endpoint, on the given executor: a host that registers and takes sessions without
// a display, for development tools and tests of the application's side.
HostPlatform headless_host_platform(std::shared_ptr<platform::Executor> executor,
                                    std::function<void(platform::Job)> run_main_sync);

// The process-wide executor of the Linux platform. The application runs its main loop (run_main)
// on its main thread while host contexts live.
std::shared_ptr<platform::ThreadExecutor> default_thread_executor();

}  // namespace desk
