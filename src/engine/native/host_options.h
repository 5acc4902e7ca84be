#pragma once
// The running host's options as the user changes them: taking requests, letting agents in, the
// address mode and the unattended password. Each change holds in the host record, the native host
// and the windows' status even when its file cannot be written; the write's error is answered.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/native/state.h"

namespace engine {

inline constexpr size_t kMinUnattendedChars = 12;
// A viewer presents at most this many bytes of a password: a longer one would let nobody in.
inline constexpr size_t kMaxUnattendedBytes = 127;

// The Unicode scalar values of UTF-8 text.
size_t scalar_count(std::string_view text);

// Checked before the host is looked up. "too short" (fewer than 12 scalar values, or a NUL
// anywhere), "too long" (more than 127 bytes), or none.
std::optional<std::string> unattended_refusal(std::string_view password);
// "unknown mode" unless exactly "rotating" or "fixed".
std::optional<std::string> address_mode_refusal(std::string_view mode);

// engine_set_accept and engine_set_allow_agents: the switch set (also to the value it has),
// settings.json written, the native host told, "engine-host" emitted. None or the error text.
std::optional<std::string> engine_set_switch(Engine& engine, bool HostInner::*field, bool on);
// engine_set_address_mode.
std::optional<std::string> engine_set_address_mode(Engine& engine, std::string_view mode);

// After a password change on the host: "engine-host" when the record's password changed, also
// when the change then failed; answers error unchanged.
std::optional<std::string> password_changed(HostShared& shared, uint64_t changes_before,
                                            std::optional<std::string> error);

}  // namespace engine
