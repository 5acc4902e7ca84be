// The unattended dialog's check of a new password, as the host counts it: at least 12 Unicode
// scalar values (not UTF-16 units), no NUL, at most 127 bytes in UTF-8 (what a viewer can
// present), and the repeat equal.

export const MIN_CHARS = 12;
export const MAX_BYTES = 127;

// "unattended.error" for a password the host would refuse, "mismatch" for a repeat that differs,
// else null.
export function unattendedProblem(password, repeat) {
  const chars = Array.from(password).length;
  if (chars < MIN_CHARS || password.includes("\0") || new TextEncoder().encode(password).length > MAX_BYTES)
    return "unattended.error";
  if (password !== repeat) return "mismatch";
  return null;
}
