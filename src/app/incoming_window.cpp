// The request window's presentation steps.
#include "app/incoming_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/app_state.h"

namespace incoming_window {
namespace {

using nlohmann::json;

// Turns a request's JSON into a payload stamped with a revision and drives the request window
// through build, layout and reveal. Registering stores the payload and posts apply, which creates
// the window or sends it the new data; the page then calls window_present with its revision, and
// the posted present_step reveals the card and may report it shown. Since a newer request or a
// close can arrive between steps, the steps ask the ownership object again before and after
// touching the window. The stored payload and the requested key change together under the payload
// lock.
constexpr std::string_view kLabel = "incoming";
constexpr int kWidth = 468;
const std::string kGone = "request-gone";

// The request fields that reach the page. A field not named here is dropped, and a named one the
// request lacks is left out.
constexpr const char* kCopied[] = {
    "req",           "viewer_name",   "account_age_days", "first_contact",  "sas",
    "requested_perms", "linked_perms", "is_agent",         "temporary",      "viewer_address",
    "viewer_device", "in_address_book", "complaints",     "timeout_s",      "received_at",
    "deadline_at",   "queue_size",    "queue_position",   "queue_capacity", "awaiting_show"};

// Reads a non-negative integer whether the JSON holds it as signed or unsigned. Negative numbers,
// fractions, strings and missing keys all give none, so callers can fall back.
std::optional<uint64_t> natural(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const int64_t v = it->get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
}

uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

json build_payload(const json& info, const json& request, const Presentation& key) {
    json copy = json::object();
    for (const char* name : kCopied) {
        if (const auto it = request.find(name); it != request.end()) copy[name] = *it;
    }
    // Sent as text, which read_revision takes back exactly; a JavaScript number would lose digits
    // above 2^53.
    const std::string revision = std::to_string(key.revision);
    copy["window_revision"] = revision;
    // Replaces the copied time with the key's, which for a repeated request is the first one
    // known. A copied deadline is replaced only when the key has one.
    copy["received_at"] = key.received_at.value_or(0);
    if (key.deadline_at) copy["deadline_at"] = *key.deadline_at;
    const auto rotating = info.is_object() ? info.find("rotating") : json::const_iterator();
    json out{{"request", std::move(copy)},
             {"rotating", info.is_object() && rotating != info.end() && rotating->is_boolean() &&
                              rotating->get<bool>()},
             {"queued", key.queued},
             {"window_revision", revision},
             {"received_at", key.received_at.value_or(0)}};
    if (key.deadline_at) out["deadline_at"] = *key.deadline_at;
    return out;
}

}  // namespace

shell::WindowOptions incoming_window_options(const json& payload) {
    auto o = shell::floating_window(std::string(kLabel), {"__BRELLIX_INCOMING__", payload},
                                    {kWidth, 620});
    o.title = app::shell_title();
    o.centred = true;
    return o;
}

std::optional<std::pair<Presentation, json>> Presenter::prepare(const json& info) {
    if (!info.is_object()) return std::nullopt;
    const auto it = info.find("request");
    if (it == info.end() || !it->is_object()) return std::nullopt;
    const json& request = *it;
    const auto req = request.find("req");
    if (req == request.end() || !req->is_string()) return std::nullopt;
    auto received = natural(request, "received_at");
    if (!received) received = natural(info, "received_at");
    auto deadline = natural(request, "deadline_at");
    if (!deadline) deadline = natural(info, "deadline_at");
    std::optional<uint64_t> queued = natural(info, "queued");
    if (!queued) {
        // The queue size counts this request too, so a size of 3 means 2 others. Size 0 is handled
        // apart because the unsigned subtraction would wrap.
        if (const auto size = natural(request, "queue_size")) queued = *size > 0 ? *size - 1 : 0;
    }
    // Held over both the registration and the store; otherwise two threads could register in one
    // order and store in the other, leaving a payload whose revision is no longer current.
    std::lock_guard hold(payload_mutex_);
    auto key = owner_.request(req->get<std::string>(), received.value_or(now_ms()), deadline,
                              queued);
    if (!key) return std::nullopt;
    auto made = std::make_pair(*key, build_payload(info, request, *key));
    payload_ = made;
    return made;
}

// None means either that the step was posted or that the info held no usable request and nothing
// was posted. The step captures this, so the presenter must outlive the posted work.
std::optional<std::string> Presenter::request_incoming(const json& info) {
    auto prepared = prepare(info);
    if (!prepared) return std::nullopt;
    return s_.handle.post([this, p = std::move(*prepared)] { apply(p.second, p.first); });
}

// Registers the request without posting a window step, and returns it with its revision and times
// filled in. A request that can't be registered comes back unchanged.
json Presenter::prepare_foreground(json request) {
    auto prepared = prepare(json{{"request", request}});
    if (!prepared) return request;
    return prepared->second["request"];
}

void Presenter::close_for(std::string_view req) {
    std::optional<uint64_t> revision;
    {
        std::lock_guard hold(payload_mutex_);
        revision = owner_.close_for(req);
        if (revision) payload_.reset();
    }
    if (revision) schedule_clear(*revision);
}

void Presenter::close() {
    uint64_t revision = 0;
    {
        std::lock_guard hold(payload_mutex_);
        revision = owner_.clear();
        payload_.reset();
    }
    schedule_clear(revision);
}

bool Presenter::presentation_current(std::string_view req, std::string_view revision) {
    const auto number = read_revision(revision);
    if (!number) return false;
    std::lock_guard hold(payload_mutex_);
    return payload_ && payload_->first.req == req && payload_->first.revision == *number &&
           owner_.current(payload_->first);
}

std::optional<Presentation> Presenter::requested() {
    std::lock_guard hold(payload_mutex_);
    if (!payload_ || !owner_.current(payload_->first)) return std::nullopt;
    return payload_->first;
}

void Presenter::hide_if_retired(shell::Window& window, const Presentation& key) {
    // Hides only while this key is the rendered one; once a later step has rendered another key,
    // the window is that key's and stays as it is.
    if (owner_.retire_rendered(key)) window.hide();
}

void Presenter::apply(const json& payload, const Presentation& key) {
    // Must be read before begin, which overwrites the rendered key with this one and would make
    // the answer always true.
    const bool same = owner_.same_rendered_request(key.req);
    if (!owner_.begin(key)) return;
    auto* window = s_.shell.window(kLabel);
    if (!window) {
        if (!s_.shell.create_window(incoming_window_options(payload))) {
            // begin already recorded the key as rendered, so this takes it back when no window
            // exists.
            owner_.retire_rendered(key);
            s_.log("the request window did not open: the window could not be created");
            return;
        }
    } else {
        if (!owner_.current(key)) {
            hide_if_retired(*window, key);
            return;
        }
        // Another request's card stays hidden until the new one is laid out.
        if (!same) window->hide();
        s_.shell.emit_to(std::string(kLabel), "incoming://data", payload);
    }
    // A newer request or a close may have come while the window was being built or sent its data.
    // The window is looked up again because the earlier pointer is null after a creation.
    if (!owner_.current(key)) {
        if (auto* w = s_.shell.window(kLabel)) hide_if_retired(*w, key);
    }
}

engine::Result<json> Presenter::window_ready(const std::string& label) {
    if (label != kLabel) return engine::Error{"not the incoming window"};
    std::lock_guard hold(payload_mutex_);
    if (payload_ && owner_.current(payload_->first)) return payload_->second;
    return json(nullptr);
}

engine::Result<json> Presenter::window_present(const std::string& label,
                                               std::string_view revision) {
    if (label != kLabel) return engine::Error{"not the incoming window"};
    const auto number = read_revision(revision);
    if (!number) return engine::Error{"invalid incoming revision"};
    Presentation key;
    {
        std::lock_guard hold(payload_mutex_);
        if (!payload_ || payload_->first.revision != *number || !owner_.current(payload_->first))
            return engine::Error{kGone};
        // Copied out so that the lock is released before the post; the posted step then checks the
        // key again.
        key = payload_->first;
    }
    if (auto failed = s_.handle.post([this, key] { present_step(key); }))
        return engine::Error{*failed};
    return json(nullptr);
}

void Presenter::present_step(const Presentation& key) {
    // Succeeds once per revision, so a page that reports its layout twice causes one reveal and at
    // most one shown report.
    if (!owner_.present(key)) return;
    auto* window = s_.shell.window(kLabel);
    if (!window || !reveal(*window, key)) return;
    bool awaiting = false;
    {
        std::lock_guard hold(payload_mutex_);
        // The payload may have been replaced during the reveal, and a newer request's flag must
        // not decide the report for this key.
        if (payload_ && payload_->first == key) {
            const auto& request = payload_->second["request"];
            const auto it = request.find("awaiting_show");
            awaiting = it != request.end() && *it == true;
        }
    }
    if (awaiting && s_.report_shown) s_.report_shown(key.req, std::to_string(key.revision));
}

// Shows first and focuses second, asking before, between and after whether the key is still
// current, so an outdated card does not take the focus. The result is true only if the window is
// visible at the end.
bool Presenter::reveal(shell::Window& window, const Presentation& key) {
    if (!owner_.current(key)) {
        hide_if_retired(window, key);
        return false;
    }
    window.show_without_focus();
    s_.shell.emit_to(std::string(kLabel), "control://visible", nullptr);
    if (owner_.current(key)) {
        window.set_focus();
        if (owner_.current(key)) return window.is_visible();
    }
    hide_if_retired(window, key);
    return false;
}

engine::Result<json> Presenter::resize(double height) {
    auto* window = s_.shell.window(kLabel);
    if (!window) return engine::Error{"no request window"};
    // NaN is caught first because clamp would pass it through and converting it to int is
    // undefined. Other values are limited, so 1200 becomes 1000 and minus infinity becomes 200.
    const double h = std::isnan(height) ? 200 : std::clamp(height, 200.0, 1000.0);
    window->set_size({kWidth, static_cast<int>(h)});
    return json(nullptr);
}

std::optional<std::string> Presenter::main_may_present(const std::string& label,
                                                       std::string_view req,
                                                       std::string_view revision) {
    // Any other calling window leaves the pointer null, and the test below then refuses before
    // using it.
    const auto* main = label == "main" ? s_.shell.window("main") : nullptr;
    if (!main || !main->is_visible() || main->is_minimized() || !main->is_focused() ||
        !presentation_current(req, revision))
        return kGone;
    return std::nullopt;
}

void Presenter::schedule_clear(uint64_t revision) {
    auto failed = s_.handle.post([this, revision] {
        // Asked when the step runs, not when it is posted, so a request registered in between
        // keeps its window.
        if (!owner_.begin_clear(revision)) return;
        if (auto* window = s_.shell.window(kLabel)) window->hide();
    });
    if (failed) s_.log("the request window clear could not be scheduled: " + *failed);
}

}  // namespace incoming_window
