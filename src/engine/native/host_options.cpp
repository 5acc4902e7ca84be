// The host option commands: the checks that come before the host lookup, and each change carried
// into the record, settings.json, the native host and the windows.
#include "engine/native/host_options.h"

#include "engine/native/host_callbacks.h"
#include "engine/native/host_start.h"
#include "engine/native/log.h"

namespace engine {

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", the two bytes C3 A9,
// counts once. The text is not validated: stray lead bytes count too.
size_t scalar_count(std::string_view text) {
    size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::optional<std::string> unattended_refusal(std::string_view password) {
    // The two limits use different units: the minimum counts characters, the maximum bytes. 64
    // two-byte letters pass the first check but make 128 bytes and are refused as too long.
    if (scalar_count(password) < kMinUnattendedChars ||
        password.find('\0') != std::string_view::npos)
        return std::string("too short");
    if (password.size() > kMaxUnattendedBytes) return std::string("too long");
    return std::nullopt;
}

std::optional<std::string> address_mode_refusal(std::string_view mode) {
    if (mode == "rotating" || mode == "fixed") return std::nullopt;
    return std::string("unknown mode");
}

std::optional<std::string> engine_set_switch(Engine& engine, bool HostInner::*field, bool on) {
    auto held = with_host(engine);
    if (!held) return held.error();
    HostShared& shared = *held.value();
    (*shared.inner.lock()).*field = on;
    // The lock on inner ended with the assignment above, which matters because a save takes inner
    // itself. A failed write does not stop the steps below; its text is only handed back at the
    // end.
    auto failed = shared.save_settings();
    shared.apply();
    publish_status(shared);
    return failed;
}

std::optional<std::string> engine_set_address_mode(Engine& engine, std::string_view mode) {
    if (auto refused = address_mode_refusal(mode)) return refused;
    auto held = with_host(engine);
    if (!held) return held.error();
    HostShared& shared = *held.value();
    {
        auto in = shared.inner.lock();
        in->rotating = mode == "rotating";
        in->address_mode_set = true;
        // The status shows the chosen mode until the engine reports its alias again.
        in->address_rotates.reset();
    }
    auto failed = shared.save_settings();
    shared.addressing();
    publish_status(shared);
    return failed;
}

std::optional<std::string> password_changed(HostShared& shared, uint64_t changes_before,
                                            std::optional<std::string> error) {
    // The caller reads the counter before calling change_password. That counter also moves when
    // the keychain refused and the old password could not be restored, so a failed change can
    // still need a new status.
    if (shared.password_changes.load() != changes_before) publish_status(shared);
    return error;
}

}  // namespace engine
