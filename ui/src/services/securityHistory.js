// The host operations' writer of this computer's security events.
import { recordSecurityEvent } from "../account/securityEvents.js";

export const addSecurityEntry = (kind, { subject = null, address = null, first_contact = false } = {}, now = Date.now()) =>
  recordSecurityEvent(kind, subject, address, first_contact, now);
