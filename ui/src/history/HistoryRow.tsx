import { memo } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { formatNumber } from "../util/text";
import { LineIcon } from "../shared/StateCard";
import { timeLabel } from "./timeLabel";
import type { HistoryEntry, HistoryItem } from "./types";
import s from "./history.module.css";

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

const ROW_TEXTS = ["today", "yesterday", "copy", "pasteAgain", "retranscribe", "noAudio", "showDictated", "delete"] as const;
export type RowTexts = Record<(typeof ROW_TEXTS)[number], string>;

/** The texts every row shows, made once per list render instead of per row. */
export function rowTexts(t: TFunction): RowTexts {
  return Object.fromEntries(ROW_TEXTS.map((k) => [k, t(`history.${k}`)])) as RowTexts;
}

/** One row of the list. It takes the text function from the list instead of
 * subscribing to the language itself: fifty subscriptions cost a page's render. */
export const HistoryRow = memo(function HistoryRow(props: {
  entry: HistoryEntry;
  clock: number;
  t: TFunction;
  texts: RowTexts;
  lang: string;
  onAction: (a: RowAction) => void;
}) {
  const { entry, clock, t, texts, lang, onAction } = props;
  const label = timeLabel(entry.item.atMs, clock, lang, texts);
  if (entry.kind === "unreadable") {
    return (
      <li className={s.hitem} aria-label={label}>
        <div className={s.hmeta}>{label}</div>
        <div className={`${s.htext} err`}>{t("errors.historyItemUnreadable", { id: entry.item.id })}</div>
        <div className={s.hact}>
          <button type="button" className="lnk danger" onClick={() => onAction({ kind: "remove", id: entry.item.id })}>
            {texts.delete}
          </button>
        </div>
      </li>
    );
  }
  const item = entry.item;
  const revision = item.shownRevision !== null && item.shownText !== null;
  return (
    <li className={s.hitem} aria-label={label}>
      <div className={s.hmeta}>
        {label}
        {item.targetApp && <span className={s.chip}>{item.targetApp}</span>}
        <span className={s.chip}>{item.language}</span>
        <span className={s.chip}>{item.model}</span>
        {item.hasAudio && (
          <span className={s.chip}>
            <LineIcon icon="speech" size={10} /> {t("history.audio", { s: formatNumber(item.audioMs / 1000, lang, 1) })}
          </span>
        )}
      </div>
      <div className={s.htext}>{shownTextOf(item)}</div>
      {revision && <div className={`small muted ${s.dictated}`}>{t("history.dictated", { text: item.text })}</div>}
      <div className={s.hact}>
        <button type="button" className="lnk" onClick={() => onAction({ kind: "copy", item })}>{texts.copy}</button>
        <button type="button" className="lnk" onClick={() => onAction({ kind: "paste", item })}>{texts.pasteAgain}</button>
        {item.hasAudio ? (
          <button type="button" className="lnk" onClick={() => onAction({ kind: "retranscribe", item })}>{texts.retranscribe}</button>
        ) : (
          <button type="button" className="lnk" aria-disabled="true" title={texts.noAudio}
            onClick={() => onAction({ kind: "explain", text: texts.noAudio })}>
            {texts.retranscribe}
          </button>
        )}
        {revision && (
          <button type="button" className="lnk" onClick={() => onAction({ kind: "showDictated", item })}>{texts.showDictated}</button>
        )}
        <button type="button" className="lnk danger" onClick={() => onAction({ kind: "remove", id: item.id })}>{texts.delete}</button>
      </div>
    </li>
  );
});
