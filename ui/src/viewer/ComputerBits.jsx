// Small elements the computers screens share: the preview, the status chip, the presence dot, the
// shown address with its rotation ring, and a clock that refreshes relative times.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { RotationRing } from "../engine/HostBits.jsx";
import { groupDigits } from "./address.js";
import { hueOf, presenceIndicator, statusChip } from "./computerFacts.js";
import { usePreview } from "./computersData.js";

export const RELATIVE_REFRESH_MS = 30_000;
export function useNow(every = RELATIVE_REFRESH_MS) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(timer);
  }, [every]);
  return now;
}

export function Preview({ c, onOpen }) {
  const src = usePreview(c);
  const offline = c.presence === "offline";
  const style = src ? undefined : { background: `linear-gradient(135deg, hsl(${hueOf(c.id)} 55% 55%), hsl(${(hueOf(c.id) + 40) % 360} 55% 35%))` };
  return (
    <div className={`computer-preview${offline ? " offline" : ""}`} style={style} data-testid="computer-preview"
      onDoubleClick={onOpen}>
      {src && <img src={src} alt="" />}
    </div>
  );
}

export function StatusChip({ c, connecting }) {
  const t = useT();
  const f = useFormat();
  const now = useNow();
  const chip = statusChip(c, { connecting, checking: c.presence_checking === true });
  const args = chip.time ? { time: f.timeAgo(chip.time, now) } : chip.args;
  return <span className={`computer-chip${chip.tone ? ` ${chip.tone}` : ""}`} data-testid="card-chip" data-chip={chip.id}>{t(chip.id, args)}</span>;
}

export function PresenceDot({ c }) {
  const t = useT();
  const p = presenceIndicator(c);
  if (!p) return null;
  const text = t(p.id, p.args);
  return <span className={`presence-dot ${p.online ? "online" : "offline"}`} title={text} aria-label={text} data-testid="presence" />;
}

export function ShownAddress({ shown }) {
  const t = useT();
  return (
    <span className="computer-address" data-testid="card-address">
      {groupDigits(shown.address)}
      {shown.rotatesAt && <span title={t("address.pair")}><RotationRing rotatesAt={shown.rotatesAt} label="address.pair" /></span>}
    </span>
  );
}
