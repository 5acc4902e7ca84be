// This computer as the first card of the computers collections: shown once the book is open and
// the host status is known, hidden from the card's menu (with undo), and with the own-host
// record's sync failure and its retry.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { getQueryData, useQuery } from "../services/query.js";
import { openSettings } from "../services/settingsPage.jsx";
import { copyText } from "../services/system.js";
import { toast } from "../services/toast.jsx";
import { groupDigits } from "../app/shellTexts.js";
import { useHostStatus } from "./useHostStatus.js";
import { UnattendedDialog } from "./UnattendedDialog.jsx";
import { FraudWarning, PermissionFix, RotationRing, ShowLog } from "./HostBits.jsx";
import { cardIdentity, missingPermission, repeatTextId, statusLine, systemLabel } from "./hostFacts.js";

export const HIDDEN_NOTICE_MS = 6000;
const SYNC_KEY = ["book", "own-host-sync"];

// The book's side of the card: whether it is open, this computer's entry, and whether the book
// marks this host as excluded. Refetched with every change of the book.
function useBookSide(hostKey) {
  const adapters = useAdapters();
  return useQuery(["book", "this-computer", hostKey ?? null], async () => {
    const state = await adapters.bookState();
    if (state?.state !== "unlocked") return { ready: false };
    await adapters.computers();
    return { ready: true, entry: hostKey ? await adapters.thisComputer(hostKey) : null };
  });
}

// The card's readiness for a collection: the book open, its list loaded, hosting there, a status.
export function useThisComputerReady() {
  const { status, supported } = useHostStatus();
  const book = useBookSide(status?.host_key);
  return supported === true && Boolean(status) && book.data?.ready === true;
}

function Menu({ name, items }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <div className="card-menu">
      <button type="button" aria-haspopup="menu" aria-expanded={open} aria-label={t("card.menu", { name })}
        data-testid="this-computer-menu" onClick={() => setOpen((v) => !v)}>⋯</button>
      {open && (
        <ul role="menu">
          {items.map(([id, label, run]) => (
            <li key={id} role="none">
              <button type="button" role="menuitem" data-testid={id} onClick={() => { setOpen(false); run(); }}>
                {label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// compact: a list row with the header only. mounted: the collection shows it whatever the local
// setting says. onRestore(preset): opens the add-computer dialog for an excluded host.
export function ThisComputerCard({ compact = false, mounted = false, onRestore }) {
  const t = useT();
  const adapters = useAdapters();
  const { settings, set } = useSettings();
  const { status, supported } = useHostStatus();
  const book = useBookSide(status?.host_key);
  // The book family reports each reconciliation here; reading keeps the last report.
  const sync = useQuery(SYNC_KEY, async () => getQueryData(SYNC_KEY) ?? null);
  const [dialog, setDialog] = useState(false);
  if (supported !== true || !status || book.data?.ready !== true) return null;
  if (!mounted && settings["show-current-computer"] === false) return null;

  const system = systemLabel();
  const { name, system: label } = cardIdentity(book.data.entry, t("thisComputer.title"), system);
  const digits = (status.address ?? "").replace(/\D/g, "");
  const syncState = sync.data;
  const hide = () => {
    set("show-current-computer", false);
    toast({ title: t("thisComputer.visibility.hidden"), description: t("thisComputer.visibility.hint"),
      duration: HIDDEN_NOTICE_MS,
      action: { label: t("common.undo"), onClick: () => set("show-current-computer", true) } });
  };
  const items = [["this-computer-connections", t("thisComputer.connections"), () => openSettings("settings-access")]];
  if (syncState?.status === "excluded" && onRestore)
    items.push(["this-computer-restore", t("thisComputer.restore"), () => onRestore({
      address: digits, name, group_id: book.data.entry?.group_id ?? null, note: book.data.entry?.note ?? "",
      host_key: status.host_key })]);
  items.push(["this-computer-hide", t("thisComputer.visibility.hide"), hide]);
  const copy = async () => {
    if (await copyText(digits)) toast({ title: t("thisComputer.addressCopied", { address: groupDigits(digits) }) });
  };
  const [lineId, lineArgs] = statusLine(status, { withRegion: false });

  return (
    <article className={`card this-computer-card${compact ? " compact" : ""}`} data-testid="this-computer-card"
      data-online={status.online === true} data-unattended={status.incoming_mode === "unattended"}>
      <header>
        <span className="kind-icon" aria-hidden="true">🖥</span>
        <span className="name" data-testid="this-computer-name">{name}</span>
        <span className="system" data-testid="this-computer-system">{label}</span>
        <span className="badge">{t("card.thisComputer")}</span>
        <Menu name={name} items={items} />
      </header>
      {!compact && <>
        {syncState?.status === "failed" && (
          <p role="alert" data-testid="this-computer-sync">
            {t(syncState.error === "damaged" ? "book.error.damaged" : "thisComputer.sync.failed")}{" "}
            <button type="button" data-testid="this-computer-sync-retry"
              onClick={() => adapters.reconcileOwnHost().catch(() => {})}>{t("common.retry")}</button>
          </p>
        )}
        {digits && (
          <p className="address">
            <span data-testid="this-computer-card-address">{groupDigits(digits)}</span>
            {status.address_mode === "rotating" && <RotationRing rotatesAt={status.address_rotates_at} />}
            <button type="button" onClick={copy} data-testid="this-computer-card-copy">{t("thisComputer.copy")}</button>
          </p>
        )}
        <p data-testid="this-computer-card-status">{t(lineId, lineArgs)}</p>
        {missingPermission(status, system) ? <PermissionFix status={status} system={system} /> : status.failed && <ShowLog />}
        <FraudWarning />
        <section className="repeat">
          <h4>{t("thisComputer.repeat.title")}</h4>
          <p data-testid="this-computer-repeat">{t(repeatTextId(status))}</p>
          <button type="button" data-testid="this-computer-configure" onClick={() => setDialog(true)}>
            {t("settings.access.configure")}
          </button>
        </section>
      </>}
      <UnattendedDialog open={dialog} onClose={() => setDialog(false)} />
    </article>
  );
}
