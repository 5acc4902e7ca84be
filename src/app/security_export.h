#pragma once
// The two-factor backup codes the user keeps in a text file: its text, and saving it where the
// user chooses with the save dialog.
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app_handle.h"

namespace security_export {

inline constexpr std::string_view kInvalid = "invalid-export";
inline constexpr std::string_view kDefaultName = "halvane-2fa-backup-codes.txt";
inline constexpr size_t kMaxTextBytes = 8192;

// The file text for `kind` ("backup-codes" only): a title line, a note, an empty line, then
// `text` as given and one line feed. Nothing when the kind is another, or `text` is blank, over
// 8192 bytes or holds a NUL.
std::optional<std::string> content(std::string_view kind, std::string_view text);

// The local path a save dialog's answer names: a path as it is, or a file URL without a host (or
// with "localhost") percent-decoded. Nothing for another host, a bad escape or a NUL.
std::optional<std::string> local_path(std::string_view answer);

enum class Outcome { saved, cancelled, failed };

// Asks where to save with the dialog over window `label`, waits for the answer, then replaces the
// chosen file whole with `file_text`: a new file is owner-only, an existing one keeps its
// permission bits, a symbolic link is written through, and a failure leaves the old file as it
// was. Blocks the calling thread while the dialog is open: never call it on the main thread.
Outcome save(shell::AppHandle& app, const std::string& label, std::string_view file_text);

}  // namespace security_export
