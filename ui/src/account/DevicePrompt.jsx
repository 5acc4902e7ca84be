// The new-device prompt and the banners of the requests put aside, on every page: the first
// waiting device not put aside is prompted; closing the prompt puts it aside.
import { useEffect, useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { notify } from "../services/system.js";
import { answer, putAside, setAside } from "./answering.js";
import { useAccountOps, useBookState, useNow, usePendingDevices } from "./queries.js";
import { Ago, PlatformIcon, usePlatformName } from "./parts.jsx";

// Request ids already told by a system notification in this page's life.
const notified = new Set();

function useWaiting() {
  const book = useBookState();
  const pending = usePendingDevices();
  const aside = useSyncExternalStore(putAside.subscribe, putAside.get);
  const list = book.data?.state === "unlocked" && Array.isArray(pending.data) ? pending.data : [];
  return { list, aside };
}

function Buttons({ device, testId }) {
  const t = useT();
  const ops = useAccountOps();
  return (
    <>
      <button type="button" onClick={() => answer(ops, device, false, "prompt")} data-testid={`${testId}-deny`}>
        {t("banner.device.deny")}</button>
      <button type="button" className="primary" onClick={() => answer(ops, device, true, "prompt")}
        data-testid={`${testId}-allow`}>{t("banner.device.allow")}</button>
    </>
  );
}

export function DevicePrompt() {
  const t = useT();
  const now = useNow();
  const name = usePlatformName();
  const { list, aside } = useWaiting();
  const request = list.find((d) => !aside.has(d.id)) ?? null;

  useEffect(() => {
    for (const d of list) {
      if (notified.has(d.id)) continue;
      notified.add(d.id);
      if (!document.hasFocus()) notify(t("deviceRequest.notify", { device: d.name }));
    }
  }, [list, t]);

  if (!request) return null;
  return (
    <Dialog open testId="device-prompt" title={t("deviceRequest.title")}
      description={t("deviceRequest.body", { device: request.name })} closeLabel={t("common.close")}
      onDismiss={() => setAside(request.id)} footer={<Buttons device={request} testId="prompt" />}>
      <div className="device-line">
        <PlatformIcon platform={request.platform} pending />
        <strong data-testid="prompt-device">{request.name}</strong>
        <span> {name(request.platform)} · <Ago at={request.at} now={now} /></span>
      </div>
      <p>{t("deviceRequest.code")}</p>
      <output className="device-code" tabIndex={-1} autoFocus ref={(el) => el?.focus()} data-testid="prompt-code">
        {request.code}</output>
      <p>{t("deviceRequest.notMe")}</p>
    </Dialog>
  );
}

export function DeviceBanners() {
  const t = useT();
  const { list, aside } = useWaiting();
  return list.filter((d) => aside.has(d.id)).map((d) => (
    <div key={d.id} className="banner warning" role="status" data-testid="device-banner">
      <strong>{t("banner.device", { device: d.name })}</strong>
      <p>{t("banner.device.body", { code: d.code })}</p>
      <Buttons device={d} testId="banner" />
    </div>
  ));
}
