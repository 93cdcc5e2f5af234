import { useTranslation } from "react-i18next";
import { formatNumber } from "../util/text";
import { LineIcon } from "./StateCard";
import { timeLabel } from "./timeLabel";
import type { HistoryEntry, HistoryItem } from "./types";

export type RowAction =
  | { kind: "copy" | "paste" | "retranscribe" | "showDictated"; item: HistoryItem }
  | { kind: "explain"; text: string }
  | { kind: "remove"; id: number };

export function shownTextOf(item: HistoryItem): string {
  return item.shownText ?? item.text;
}

export function useTimeLabel() {
  const { t, i18n } = useTranslation();
  return (atMs: number, clock: number) =>
    timeLabel(atMs, clock, i18n.language, { today: t("history.today"), yesterday: t("history.yesterday") });
}

export function HistoryRow({ entry, clock, onAction }: { entry: HistoryEntry; clock: number; onAction: (a: RowAction) => void }) {
  const { t, i18n } = useTranslation();
  const label = useTimeLabel()(entry.item.atMs, clock);
  if (entry.kind === "unreadable") {
    return (
      <li className="hitem" aria-label={label}>
        <div className="hmeta">{label}</div>
        <div className="htext err">{t("errors.historyItemUnreadable", { id: entry.item.id })}</div>
        <div className="hact">
          <button type="button" className="lnk danger" onClick={() => onAction({ kind: "remove", id: entry.item.id })}>
            {t("history.delete")}
          </button>
        </div>
      </li>
    );
  }
  const item = entry.item;
  const revision = item.shownRevision !== null && item.shownText !== null;
  return (
    <li className="hitem" aria-label={label}>
      <div className="hmeta">
        {label}
        {item.targetApp && <span className="chip">{item.targetApp}</span>}
        <span className="chip">{item.language}</span>
        <span className="chip">{item.model}</span>
        {item.hasAudio && (
          <span className="chip">
            <LineIcon icon="speech" size={10} /> {t("history.audio", { s: formatNumber(item.audioMs / 1000, i18n.language, 1) })}
          </span>
        )}
      </div>
      <div className="htext">{shownTextOf(item)}</div>
      {revision && <div className="small muted dictated">{t("history.dictated", { text: item.text })}</div>}
      <div className="hact">
        <button type="button" className="lnk" onClick={() => onAction({ kind: "copy", item })}>{t("history.copy")}</button>
        <button type="button" className="lnk" onClick={() => onAction({ kind: "paste", item })}>{t("history.pasteAgain")}</button>
        {item.hasAudio ? (
          <button type="button" className="lnk" onClick={() => onAction({ kind: "retranscribe", item })}>{t("history.retranscribe")}</button>
        ) : (
          <button type="button" className="lnk" aria-disabled="true" title={t("history.noAudio")}
            onClick={() => onAction({ kind: "explain", text: t("history.noAudio") })}>
            {t("history.retranscribe")}
          </button>
        )}
        {revision && (
          <button type="button" className="lnk" onClick={() => onAction({ kind: "showDictated", item })}>{t("history.showDictated")}</button>
        )}
        <button type="button" className="lnk danger" onClick={() => onAction({ kind: "remove", id: item.id })}>{t("history.delete")}</button>
      </div>
    </li>
  );
}
