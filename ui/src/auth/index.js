// What other screens use of the account: the adapter, the account read, the dialogs and sign-out.
export { auth, api } from "./auth.js";
export { ACCOUNT_KEY, keepBookState, session } from "./account.js";
export { openSecurityDialog, signOut, useAccountQuery, useSecurityDialogs } from "./security.js";
export { openSignIn } from "./Canvas.jsx";
export { postponeReminder } from "./reminder.js";
export { CodeEntry, ErrorLine, formatTimeLeft, PasswordField } from "./blocks.jsx";
