// The account screens' adapter operations over the commands: devices, the recovery key, the
// security log, the notifications and the feedback. `call(cmd, args)` invokes a plain command;
// `book` is the address-book family (its state and its calls under the open book's owner).
import { accountEvents, accountNotifications, mergeSecurityLog } from "./logic.js";
import { readSecurityEvents } from "./securityEvents.js";

const isReply = (r) => r !== null && typeof r === "object" && typeof r.ok === "boolean";
const unlocked = async (book) => (await book.bookState())?.state === "unlocked";

export function createAccountOps({ call, book, lang = () => "en", log = () => {}, localEvents = readSecurityEvents }) {
  async function listDevices() {
    if (!(await unlocked(book))) return [];
    const r = await call("devices_list");
    if (!isReply(r)) throw "network";
    if (!r.ok) throw r.error;
    return Array.isArray(r.devices) ? r.devices.filter((d) => d.status === "pending" || d.status === "active") : [];
  }

  async function ownerReply(name, args) {
    const r = await book.bookOwnerCall(name, args);
    if (!isReply(r)) throw "network";
    if (!r.ok) throw r.error;
    return r;
  }

  return {
    devices: listDevices,
    async pendingDevices() {
      return (await listDevices()).filter((d) => d.status === "pending")
        .map((d) => ({ id: d.id, name: d.name, platform: d.platform, code: d.code, at: d.created_at }));
    },
    answerDevice: (id, code, allow) => (allow ? call("device_approve", { id, code }) : call("device_deny", { id })),
    removeDevice: (id) => call("device_remove", { id }),

    async recoveryKey() {
      if (!(await unlocked(book))) return null;
      const r = await ownerReply("book_recovery_key");
      if (r.recoveryKey === null || r.recoveryKey === undefined) return null;
      if (typeof r.recoveryKey !== "string") throw "network";
      return r.recoveryKey;
    },
    async recoveryKeySaved(key) {
      if (!key || !(await unlocked(book))) throw "missing recovery generation";
      await ownerReply("book_recovery_key_saved", { key });
      return { ok: true };
    },
    async newRecoveryKey() {
      await ownerReply("book_new_recovery");
      return { ok: true };
    },
    async recoverBook(key) {
      const r = await book.bookOwnerCall("book_recover", { key });
      if (isReply(r) && r.ok) await book.openBook().catch(() => {});
      return r;
    },

    async securityLog() {
      let local = [];
      try {
        local = localEvents();
      } catch (e) {
        log(`security log, this computer: ${e}`);
      }
      let account = [];
      try {
        const r = await call("security_log");
        if (isReply(r) && r.ok) account = accountEvents(r.events);
      } catch (e) {
        log(`security log, the account: ${e}`);
      }
      return mergeSecurityLog(local, account);
    },
    async notifications() {
      const r = await call("notifications_list");
      if (!isReply(r)) throw "network";
      if (!r.ok) {
        if (r.error === "unauthorized") return [];
        throw r.error;
      }
      return accountNotifications(r.notifications);
    },
    async sendFeedback({ text, attach_log, contact_ok }) {
      const r = await call("feedback_send", { message: text, contactOk: contact_ok === true,
        attach: attach_log === true, lang: lang() });
      if (!isReply(r)) throw "network";
      if (!r.ok) throw r.error;
      return { ok: true };
    },
  };
}
