#pragma once
// Tool results: content blocks, the result object, the failed result and the error codes agents read.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mcp::tools {

// Only the name travels; the order is fixed because step records of act batches name the same codes.
enum class ErrorCode : uint8_t {
    Disabled, NotApproved, NotAllowed, NotFound, Offline, SignedOut, ConsentDenied, ConsentTimeout,
    AgentDisabled, HostOutdated, Busy, TooManySessions, PausedByHuman, Stopped, BlockedApp, ClipboardDisabled,
    FilesDisabled, ClipboardNotFresh, NoFiles, PathNotAllowed, DiskFull, TransferFailed, RateLimited,
    WrongWindow, DeleteBlocked, StaleRef, UnexpectedFocus, HostNotResponding, LayoutNotSwitched,
    LayoutUnavailable, TextMismatch, FieldNotEmpty, SessionClosed, BadRequest,
};

inline constexpr std::array<std::string_view, 34> kErrorCodeNames{
    "disabled", "not_approved", "not_allowed", "not_found", "offline", "signed_out", "consent_denied",
    "consent_timeout", "agent_disabled", "host_outdated", "busy", "too_many_sessions", "paused_by_human",
    "stopped", "blocked_app", "clipboard_disabled", "files_disabled", "clipboard_not_fresh", "no_files",
    "path_not_allowed", "disk_full", "transfer_failed", "rate_limited", "wrong_window", "delete_blocked",
    "stale_ref", "unexpected_focus", "host_not_responding", "layout_not_switched", "layout_unavailable",
    "text_mismatch", "field_not_empty", "session_closed", "bad_request",
};

std::string_view name(ErrorCode code);

// {"text": text, "type": "text"}.
nlohmann::json text_block(std::string text);

// {"data": standard base64 with padding, no line breaks, "mimeType": mime_type, "type": "image"}.
nlohmann::json image_block(std::span<const uint8_t> bytes, std::string_view mime_type);

// {"content": blocks, "isError": is_error, "structuredContent": structured}: all three keys always, also
// when structured is null.
nlohmann::json result(nlohmann::json::array_t content, nlohmann::json structured, bool is_error);

// The failed result: one text block "{code}: {message}", structured content {"error", "message"}, isError.
nlohmann::json error(ErrorCode code, std::string_view message);

}  // namespace mcp::tools
