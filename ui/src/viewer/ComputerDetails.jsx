// A computer's details: header, address, this device's access, system, sessions, group and note.
import { useT } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { Dialog } from "../services/Dialog.jsx";
import { busyForConnecting } from "./computersLogic.js";
import { qualityText, recentOf, subtitle, systemLabel } from "./computerFacts.js";
import { glyphOf } from "./GroupIcons.js";
import { closeDetails, openEdit } from "./computersUi.js";
import { useCardConnect } from "./ComputerCard.jsx";
import { Preview, PresenceDot, ShownAddress } from "./ComputerBits.jsx";

const ACCESS_STATES = { granted: "access.facts.granted", revoked: "access.facts.revoked", none: "access.facts.none" };

function Body({ c, groups, recents, actions }) {
  const t = useT();
  const f = useFormat();
  const { shown, connect } = useCardConnect(c, "card");
  const busy = busyForConnecting(c);
  const access = c.device_access ?? { state: "unknown", perms: [] };
  const group = groups.find((g) => g.id === c.group_id);
  const history = recentOf(c, recents);
  const q = qualityText(c);
  const common = access.common_password;
  const fact = (label, value, testId) => <div className="fact" data-testid={testId}><dt>{label}</dt><dd>{value}</dd></div>;
  return (
    <div className="computer-details" data-floating="">
      <header>
        <Preview c={c} />
        <div>
          <strong data-testid="details-name">{c.name}</strong> <PresenceDot c={c} />
          <p>{subtitle(c, t)}</p>
          {busy && <p className="warning" data-testid="details-busy">{t("card.busy", { name: c.busy_with ?? c.agent?.name ?? "" })} {t("details.controlledHint")}</p>}
        </div>
      </header>
      <section>
        <ShownAddress shown={shown} />
        {!c.paired && <button type="button" data-testid="details-copy" onClick={() => actions.copy(shown.address)}>{t("menu.copyAddress")}</button>}
        {c.paired && <p>{t("address.pair")}</p>}
      </section>
      <dl>
        {fact(t("access.facts.key"), t(ACCESS_STATES[access.state] ?? "access.facts.unknown"), "details-key")}
        {(access.state === "granted" || access.state === "revoked") && access.perms.length > 0
          && fact(t("access.facts.perms"), access.perms.map((p) => t(`incoming.perm.${p}`)).join(", "))}
        {fact(t("access.facts.common"), t(common === true ? "access.facts.common.on" : common === false ? "access.facts.common.off" : "access.facts.unknown"))}
        {fact(t("access.passwordSaved"), t(c.password_saved ? "common.yes" : "common.no"))}
      </dl>
      <p>{access.updated_at ? t("access.facts.lastKnown", { when: f.timeAgo(access.updated_at) }) : t("access.facts.unknownHint")}</p>
      <p>{t(!access.has_pair && !c.paired ? "access.facts.noLocator" : "access.facts.separate")}</p>
      <p data-testid="details-members">{c.members?.length ? c.members.join(", ") : t("mobile.details.onlyYou")}</p>
      <dl>
        {fact(t("list.os"), [systemLabel(c), c.kind ? t(`computer.kind.${c.kind === "laptop" ? "laptop" : "desktop"}`) : ""].filter(Boolean).join(" · "))}
        {busy ? fact(t("details.controlledBy", { name: c.busy_with ?? c.agent?.name ?? "" }), "")
          : c.presence === "offline" && c.last_seen_at ? fact(t("card.lastSeen", { time: f.timeAgo(c.last_seen_at) }), "") : null}
        {fact(t("list.quality"), c.presence === "offline" && !q ? t("presence.offline.hint") : q ? t(q.id, q.args) : "—")}
      </dl>
      <section>
        <p>{c.last_session_at ? t("card.lastSession") + " · " + f.timeAgo(c.last_session_at) : t("card.noSessions")}</p>
        <p>{t("details.week", { sessions: c.sessions_week ?? 0, files: c.files_week ?? 0 })}</p>
        <h3>{t("details.history")}</h3>
        {history.length ? (
          <ul data-testid="details-history">
            {history.map((s) => <li key={s.id ?? s.at}>{f.timeAgo(s.at)} · {f.unit(Math.max(1, Math.round((s.duration_s ?? 0) / 60)), "minute")}</li>)}
          </ul>
        ) : <p>{t("details.historyEmpty")}</p>}
      </section>
      <section>
        <p>{group ? <><span aria-hidden="true">{glyphOf(group.icon)}</span> {group.name}</> : t("menu.noGroup")}</p>
        {c.note && <p>{c.note}</p>}
      </section>
      <footer>
        <button type="button" data-testid="details-edit" onClick={() => {
          closeDetails();
          openEdit(c);
        }}>{t("menu.edit")}</button>
        {!busy && <button type="button" data-testid="details-connect" onClick={() => {
          closeDetails();
          connect(false);
        }}>{t("common.connect")}</button>}
      </footer>
    </div>
  );
}

export function ComputerDetails({ id, computers, groups, recents, actions }) {
  const t = useT();
  const c = id ? computers.find((x) => x.id === id) : null;
  return (
    <Dialog open={Boolean(c)} title={t("details.title")} onDismiss={closeDetails} testId="computer-details">
      {c && <Body c={c} groups={groups} recents={recents} actions={actions} />}
    </Dialog>
  );
}
