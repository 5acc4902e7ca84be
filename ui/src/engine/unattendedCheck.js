// The unattended dialog's checks after the first submit, and the text of a failed change. The
// dialog counts UTF-16 code units; the host counts Unicode scalar values and also bounds the
// bytes, so a password the dialog passes may still be refused by the command ("too short",
// "too long"), which shows as unattended.error.

export const MIN_UNITS = 12;

// The message id of the first failing check and the field it marks, or null.
export function unattendedProblem(password, repeat) {
  if (password.length < MIN_UNITS) return { id: "unattended.tooShort", field: "password" };
  if (password !== repeat) return { id: "unattended.mismatch", field: "repeat" };
  return null;
}

export const unattendedFailure = (error) =>
  String(error ?? "").includes("admin-required") ? "unattended.adminRequired" : "unattended.error";
