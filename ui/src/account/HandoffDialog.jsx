// The recovery-key hand-off: a new key is shown until the user confirms it is saved; it cannot be
// dismissed before that confirmation succeeded.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { invalidate, setQueryData, useQuery } from "../services/query.js";
import { toast } from "../services/toast.jsx";
import { copyText } from "../services/system.js";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useAccountQuery } from "../auth/security.js";
import { BOOK_KEY, HANDOFF_KEY, useAccountOps, useBookState } from "./queries.js";

function useHandoff() {
  const adapters = useAdapters();
  const ops = useAccountOps();
  const book = useBookState();
  const account = useAccountQuery();
  const [generation, setGeneration] = useState(null);
  const unlocked = book.data?.state === "unlocked";
  useEffect(() => {
    let live = true;
    adapters.bookGeneration().then((g) => live && setGeneration(g ?? null), () => {});
    return () => (live = false);
  }, [adapters, book.data]);
  const key = [...HANDOFF_KEY, generation, account.data?.email ?? null];
  const handoff = useQuery(key, async () => (unlocked ? ops.recoveryKey() : null));
  return { book, key, handoff: unlocked ? handoff : null };
}

function KeyView({ recoveryKey, queryKey }) {
  const t = useT();
  const ops = useAccountOps();
  const [ticked, setTicked] = useState(false);
  const [pending, setPending] = useState(false);
  const [failed, setFailed] = useState(false);

  async function done() {
    setPending(true);
    setFailed(false);
    try {
      await ops.recoveryKeySaved(recoveryKey);
      setQueryData(queryKey, null);
    } catch {
      setFailed(true);
    }
    setPending(false);
    invalidate(HANDOFF_KEY).catch(() => {});
  }

  return (
    <Dialog open testId="handoff-dialog" title={t("book.key.title")} description={t("book.key.body")}
      footer={<button type="button" className="primary" disabled={!ticked || pending} onClick={done}
        data-testid="handoff-done">{t("book.key.done")}</button>}>
      <output className="device-code recovery-key" data-testid="handoff-key">{recoveryKey}</output>
      <button type="button" data-testid="handoff-copy"
        onClick={async () => (await copyText(recoveryKey)) && toast({ title: t("book.key.copied") })}>
        {t("book.key.copy")}</button>
      <label>
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} data-testid="handoff-saved" />
        {t("book.key.saved")}
      </label>
      {failed && <p role="alert" className="error" data-testid="handoff-error">{t("book.error.network")}</p>}
    </Dialog>
  );
}

export function HandoffDialog() {
  const t = useT();
  const { book, key, handoff } = useHandoff();
  const [retrying, setRetrying] = useState(false);
  const bookFailed = book.status === "error" && book.data === undefined;
  const handoffFailed = handoff?.status === "error" && handoff.data === undefined;
  if (bookFailed || handoffFailed)
    return (
      <Dialog open testId="handoff-failed" title={t("book.key.title")} description={t("book.error.network")}
        footer={
          <button type="button" disabled={retrying} data-testid="handoff-retry" onClick={async () => {
            setRetrying(true);
            await invalidate(BOOK_KEY).catch(() => {});
            setRetrying(false);
          }}>{t("common.retry")}</button>
        }>
        <p role="alert" className="error">{t("book.error.network")}</p>
      </Dialog>
    );
  const text = handoff?.data;
  if (typeof text !== "string" || !text) return null;
  // A different key is a fresh dialog with the box unticked.
  return <KeyView key={text} recoveryKey={text} queryKey={key} />;
}
