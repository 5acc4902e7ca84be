// The host context's life: start on a platform, the checked stop, and the C start on the
// process's default platform.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host_capture.h"
#include "host_media.h"
#include "host_parts.h"
#include "platform/test_switches.h"
#include "zh_callbacks.h"
#include "zh_state.h"

namespace desk {
namespace {

// Builds a host context around an endpoint and takes it apart again. The start checks its
// arguments, copies the records it was given, makes the clipboard, the queues and the capture, and
// starts the endpoint last, because the endpoint's callbacks receive the context as their user
// pointer. The stop retires the owner so that queued jobs pass the context by, ends the
// main-thread work, stops the endpoint, and only then drops the queues and frees the context.
constexpr const char* kLabel = "app.halvane.desktop";

// Copies text into out (size bytes with the terminator), cut before a character that would not
// fit whole.
void copy_text(char* out, size_t size, const char* text) {
    // The text must not be null and size must be at least 1; both callers pass a fixed array and
    // replace null beforehand.
    size_t n = std::strlen(text);
    if (n >= size) {
        // With size 4 and "abé" (61 62 C3 A9), n starts at 3, where A9 is a continuation byte; it
        // steps back to 2, and "ab" is copied.
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void read_switches(zh* h) {
    h->input_dry_run = platform::test_switch_set("ZENTRA_INPUT_DRYRUN");
    h->fx_live = platform::test_switch_set("ZENTRA_TEST_FX_LIVE");
    // The layout follows the input's dry run unless its own switch asks for the real one; without
    // the input's dry run that switch changes nothing.
    h->layout_dry_run = h->input_dry_run && !platform::test_switch_set("ZENTRA_LAYOUT_REAL");
    h->capture_self = platform::test_switch_set("ZENTRA_CAPTURE_SELF");
    h->test_tone = platform::test_switch_set("ZENTRA_TEST_TONE");
    h->field_self = platform::test_switch_set("ZENTRA_TEST_FIELD_SELF");
}

std::shared_ptr<platform::SerialQueue> make_queue(zh* h, const char* suffix) {
    return h->platform.executor->make_queue(std::string(kLabel) + suffix);
}

EndpointConfig endpoint_config(zh* h) {
    EndpointConfig c{};
    c.role = ZN_ROLE_HOST;
    // The host and state texts point into the context's own strings, so these must stay unchanged
    // while the endpoint uses them.
    c.rv_host = h->rv_host.empty() ? nullptr : h->rv_host.c_str();
    c.rv_port = static_cast<uint32_t>(h->config.rendezvous_port);
    c.state_dir = h->state_dir.c_str();
    c.name = h->name;
    c.allow_requests = h->config.allow_requests;
    c.user = h;
    c.on_status = on_status;
    c.on_incoming = on_incoming;
    c.on_session = on_session;
    c.on_input = on_input_event;
    c.on_recovery = on_recovery;
    c.on_rate = on_rate;
    c.on_control = on_control_message;
    c.on_clip = on_clip;
    c.on_fx_offer = on_fx_offer_message;
    return c;
}

// Everything but the endpoint; used by a failed start and a finished stop.
void free_host(zh* h) {
    // Both callers retire the owner first, so no host job can reach the context while it is taken
    // apart.
    h->capture.reset();
    clip_free(h->clip);
    free_encoder(h);
    delete h;
}

}  // namespace

void host_log(zh* h, const char* tag, const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // A line over 1023 bytes is cut, still terminated.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (h->platform.log) {
        h->platform.log(tag, text);
    } else {
        zn_log_text(tag, text);
    }
}

uint64_t host_now_us(zh* h) {
    return h->platform.executor->clock().now_us();
}

void host_async(zh* h, platform::SerialQueue& queue, HostBlock block) {
    // The owner goes with the block: once it is retired, a block still waiting is skipped instead
    // of using a freed context.
    queue.post(host_job(h->owner, std::move(block)));
}

void host_main(zh* h, HostBlock block) {
    h->platform.executor->post_main(host_job(h->owner, std::move(block)));
}

zh* zh_start_on(HostPlatform platform, const HostConfig* config, const RequestQueueConfig* queue,
                zn_admission_fn admission, void* admission_user) {
    if (config == nullptr || !platform.executor || platform.video == nullptr) return nullptr;
    // A null queue is allowed and means no request queue; a given one needs 1 to 4 slots. Refusing
    // here leaves nothing to free.
    if (queue != nullptr && (queue->size != 40 || queue->slots < 1 || queue->slots > 4)) {
        return nullptr;
    }
    auto* h = new zh;
    // The parameter is emptied by this move; everything below reads h->platform.
    h->platform = std::move(platform);
    h->owner = std::make_shared<HostOwner>(h);
    wallpaper_refresh_start(h);
    h->config = *config;
    h->rv_host = config->rendezvous_host ? config->rendezvous_host : "";
    h->state_dir = config->state_dir ? config->state_dir : "";
    if (queue != nullptr) {
        h->queue = *queue;
        h->have_queue = true;
    }
    h->admission = admission;
    h->admission_user = admission_user;
    copy_text(h->name, sizeof h->name, config->name ? config->name : "Linux");
    copy_text(h->version, sizeof h->version, config->version ? config->version : "");
    h->target_kbps = 3000;
    read_switches(h);
    if (h->platform.clipboard) {
        const ClipPlatform cp{h->platform.executor.get(), h->platform.clipboard, h->platform.pictures};
        h->clip = clip_new_on(cp, "ZENTRA_HOST_PASTEBOARD");
    } else {
        h->clip = clip_new("ZENTRA_HOST_PASTEBOARD");
    }
    clip_allow(h->clip, 1);
    clip_confirm(h->clip, 1);
    h->drop_queue = make_queue(h, ".drop");
    ah_init(&h->agent, 1);
    h->agent_queue = make_queue(h, ".agent");
    h->game_queue = make_queue(h, ".game");
    h->field_queue = make_queue(h, ".field");
    // The encoder leaves the platform record here. Without one the host still starts, only silent.
    h->sound.encoder = std::move(h->platform.sound_encoder);
    if (!h->sound.encoder) host_log(h, "host", "no Opus encoder: the sound stays here");
    h->capture = std::make_unique<HostCapture>(h->owner, h->platform.executor);
    EndpointConfig ec = endpoint_config(h);
    // Taken from the caller's record, as the context makes no copy of this text.
    ec.password = config->password;
    RequestQueueConfig own{};
    if (h->have_queue) {
        own = *queue;
        // The endpoint gets this changed copy, so its request callbacks arrive here with the
        // context; the application's own callbacks and user pointer remain in h->queue.
        own.user = h;
        own.on_incoming = on_queue_incoming;
        own.on_gone = on_queue_gone;
    }
    h->ep = h->platform.endpoint.start(&ec, h->have_queue ? &own : nullptr,
                                       admission ? on_admission : nullptr, h);
    if (h->ep == nullptr) {
        // Jobs posted during the start may still be waiting, so they are cut off before the
        // context is deleted.
        h->owner->retire();
        free_host(h);
        return nullptr;
    }
    return h;
}

}  // namespace desk

using desk::zh_start_on;

extern "C" int zh_stop_checked(zh* h) {
    if (h == nullptr) return 0;
    // From inside an endpoint callback the stop would wait for host jobs that need the lock this
    // thread holds.
    if (desk::in_endpoint_callback()) return -1;
    // Asked before anything else changes: a refusal here leaves the owner, the capture and the
    // clipboard as they were.
    if (h->ep != nullptr && zn_ep_retire(h->ep, 0) != 0) return -1;
    h->owner->retire();
    h->capture_on = 0;
    // Run directly rather than through host_main, whose jobs are skipped now that the owner is
    // retired. It waits, so the capture has stopped before the endpoint does.
    h->platform.run_main_sync([h] {
        desk::agent_watch_main(h, 0);
        h->capture->set_session_epoch(0);
        h->capture->stop();
        h->drag_board.reset();
    });
    clip_detach(h->clip);
    if (h->ep != nullptr) {
        // On failure nothing is freed and ep stays set, since the endpoint may still hold the
        // context as its user pointer.
        if (h->platform.endpoint.stop(h->ep) != 0) return -1;
        h->ep = nullptr;
    }
    // Every job on these queues passes the retired guard, so none touches the context any more:
    // the queues go, a running job first completing.
    h->drop_queue.reset();
    h->field_queue.reset();
    h->agent_queue.reset();
    h->game_queue.reset();
    h->capture->drop_queues();
    if (h->platform.input) h->platform.input->session_end();
    desk::free_host(h);
    return 0;
}
