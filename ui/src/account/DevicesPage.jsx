// The devices page: the account's devices, waiting ones first, with their answers and removal.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { answer, remove } from "./answering.js";
import { sortDevices } from "./logic.js";
import { useAccountOps, useBookState, useDevices, useNow } from "./queries.js";
import { Confirm, TimeText, PlatformIcon, usePlatformName } from "./parts.jsx";

function DeviceRow({ device, now, onRemove }) {
  const t = useT();
  const ops = useAccountOps();
  const { settings, set } = useSettings();
  const name = usePlatformName();
  const pending = device.status === "pending";
  const mine = device.current === true && !pending;
  return (
    <li className="device-row" data-testid="device-row" data-device={device.id}>
      <PlatformIcon platform={device.platform} pending={pending} />
      <div className="device-text">
        <div>
          <strong>{device.name}</strong>
          {device.current === true && <span className="badge accent">{t("devices.this")}</span>}
          {pending && <span className="badge warning">{t("devices.pending")}</span>}
        </div>
        <div className="device-detail" data-testid="device-detail">
          {name(device.platform)}
          {" · "}<TimeText id="devices.added" arg="date" at={device.created_at} now={now} />
          {!pending && !mine && <>{" · "}<TimeText id="devices.seen" arg="ago" at={device.last_seen_at} now={now} /></>}
        </div>
        {pending && <p>{t("banner.device.body", { code: device.code })}</p>}
      </div>
      {pending && (
        <div className="row-actions">
          <button type="button" onClick={() => answer(ops, device, false, "page")} data-testid="device-deny">
            {t("banner.device.deny")}</button>
          <button type="button" className="primary" onClick={() => answer(ops, device, true, "page")}
            data-testid="device-allow">{t("banner.device.allow")}</button>
        </div>
      )}
      {!pending && !mine && (
        <button type="button" aria-label={t("devices.remove.label", { device: device.name })}
          onClick={() => onRemove(device)} data-testid="device-remove">{t("devices.remove")}</button>
      )}
      {mine && (
        <label className="switch" title={t("thisComputer.visibility.hint")}>
          <input type="checkbox" role="switch" checked={settings["show-current-computer"] !== false}
            onChange={(e) => set("show-current-computer", e.target.checked)} data-testid="device-show" />
          {t("thisComputer.visibility.show")}
          <small>{t("thisComputer.visibility.hint")}</small>
        </label>
      )}
    </li>
  );
}

export function DevicesPage() {
  const t = useT();
  const ops = useAccountOps();
  const book = useBookState();
  const devices = useDevices();
  const now = useNow();
  const [removing, setRemoving] = useState(null);
  let content;
  if (book.data && book.data.state !== "unlocked") content = <p data-testid="devices-locked">{t("devices.locked")}</p>;
  else if (devices.status === "error" && devices.data === undefined)
    content = (
      <div data-testid="devices-failed">
        <p>{t("devices.failed")}</p>
        <button type="button" onClick={() => devices.refetch()}>{t("common.retry")}</button>
      </div>
    );
  else if (devices.data === undefined)
    content = <ul className="placeholder-rows">{[0, 1, 2].map((i) => <li key={i} className="placeholder" />)}</ul>;
  else
    content = (
      <ul className="device-list" data-testid="device-list">
        {sortDevices(devices.data).map((d) => <DeviceRow key={d.id} device={d} now={now} onRemove={setRemoving} />)}
      </ul>
    );
  return (
    <div className="account-screen" data-testid="devices-page">
      <h1>{t("account.devices")}</h1>
      <p className="lead">{t("devices.subtitle")}</p>
      <div className="card">{content}</div>
      {removing && (
        <Confirm testId="device-remove-confirm" title={t("devices.remove.title", { device: removing.name })}
          body={t("devices.remove.body")} ok={t("devices.remove.ok")} danger
          onCancel={() => setRemoving(null)}
          onOk={() => {
            const d = removing;
            setRemoving(null);
            remove(ops, d);
          }} />
      )}
    </div>
  );
}
