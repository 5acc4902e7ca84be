// The request window's revisions, under one mutex.
#include "app/incoming_ownership.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace incoming_window {

// Keeps one rising revision counter and uses it to tell whether a queued window step still belongs
// to the newest request or close. Registering stores the requested key, begin or present copies it
// into the rendered one, and a close drops the requested key while the rendered one stays until
// the window step clears it. Each check and its update happen under one hold of the mutex, so no
// other thread can slip between them.
bool valid_request_id(std::string_view req) {
    return !req.empty() && req.size() <= 512;
}

std::optional<uint64_t> read_revision(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value past 64 bits such as 18446744073709551616 sets ec, and trailing characters as in
    // "12x" leave end short of the text.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (std::to_string(value) != text) return std::nullopt;
    return value;
}

uint64_t Ownership::next_revision() {
    // Wrapping would give 0, the value the begun and presented marks start with, and then repeat
    // old revisions, so the process stops instead.
    if (revision_ == UINT64_MAX) {
        std::fputs("incoming revision exhausted\n", stderr);
        std::abort();
    }
    return ++revision_;
}

std::optional<Presentation> Ownership::request(std::string_view req,
                                               std::optional<uint64_t> received_at,
                                               std::optional<uint64_t> deadline_at,
                                               std::optional<uint64_t> queued) {
    if (!valid_request_id(req)) return std::nullopt;
    std::lock_guard hold(mutex_);
    Presentation key{received_at, deadline_at, std::string(req), 0, queued.value_or(0)};
    // A repeat of the requested id still gets a new revision, but keeps the times already known,
    // and the old queue count when none came with it.
    if (requested_ && requested_->req == req) {
        if (requested_->received_at) key.received_at = requested_->received_at;
        if (requested_->deadline_at) key.deadline_at = requested_->deadline_at;
        if (!queued) key.queued = requested_->queued;
    }
    key.queued = std::min<uint64_t>(key.queued, 3);
    key.revision = next_revision();
    requested_ = key;
    return key;
}

bool Ownership::current(const Presentation& key) {
    std::lock_guard hold(mutex_);
    return requested_ && *requested_ == key;
}

bool Ownership::begin(const Presentation& key) {
    std::lock_guard hold(mutex_);
    if (!requested_ || *requested_ != key || key.revision == begun_revision_) return false;
    begun_revision_ = key.revision;
    rendered_ = key;
    return true;
}

bool Ownership::retire_rendered(const Presentation& key) {
    std::lock_guard hold(mutex_);
    if (!rendered_ || *rendered_ != key) return false;
    rendered_.reset();
    return true;
}

bool Ownership::same_rendered_request(std::string_view req) {
    std::lock_guard hold(mutex_);
    return rendered_ && rendered_->req == req;
}

bool Ownership::present(const Presentation& key) {
    std::lock_guard hold(mutex_);
    if (!requested_ || *requested_ != key || presented_revision_ == key.revision) return false;
    // Marking the revision begun as well makes a build step for it that runs later do nothing.
    begun_revision_ = presented_revision_ = key.revision;
    rendered_ = key;
    return true;
}

uint64_t Ownership::clear() {
    std::lock_guard hold(mutex_);
    const uint64_t revision = next_revision();
    requested_.reset();
    return revision;
}

std::optional<uint64_t> Ownership::close_for(std::string_view req) {
    std::lock_guard hold(mutex_);
    if (!requested_ || requested_->req != req) return std::nullopt;
    const uint64_t revision = next_revision();
    requested_.reset();
    return revision;
}

bool Ownership::begin_clear(uint64_t revision) {
    std::lock_guard hold(mutex_);
    // If a clear got revision 5 and a request then registered as 6, the clear of 5 is refused here
    // and the newer card stays.
    if (revision != revision_ || requested_ || begun_revision_ == revision) return false;
    begun_revision_ = revision;
    rendered_.reset();
    return true;
}

}  // namespace incoming_window
