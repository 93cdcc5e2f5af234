import { memo } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { formatNumber } from "../util/text";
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
export type RowTexts = Record<(typeof ROW_TEXTS)[number], string> & {
  /** The audio chip: the text around its seconds. */
  audio: [string, string];
};

/** The texts every row shows, made once per list render instead of per row. */
export function rowTexts(t: TFunction): RowTexts {
  const words = Object.fromEntries(ROW_TEXTS.map((k) => [k, t(`history.${k}`)])) as Record<(typeof ROW_TEXTS)[number], string>;
  const [before = "", after = ""] = t("history.audio", { s: "\u0000" }).split("\u0000");
  return { ...words, audio: [before, after] };
}

type ActionKind = "copy" | "paste" | "retranscribe" | "explain" | "showDictated" | "remove";

/** The action of a click inside the list: the list holds one click handler
 * for all rows, each button names its action and each row its entry. */
export function actionAt(target: EventTarget | null, entryOf: (id: number) => HistoryEntry | undefined, texts: RowTexts): RowAction | undefined {
  const button = target instanceof Element ? target.closest<HTMLElement>("button[data-action]") : null;
  const row = button?.closest<HTMLElement>("li[data-id]");
  const entry = row ? entryOf(Number(row.dataset.id)) : undefined;
  if (!button || !entry) return undefined;
  const kind = button.dataset.action as ActionKind;
  switch (kind) {
    case "remove":
      return { kind, id: entry.item.id };
    case "explain":
      return { kind, text: texts.noAudio };
    default:
      return entry.kind === "item" ? { kind, item: entry.item } : undefined;
  }
}

/** One row of the list. It takes the text function from the list instead of
 * subscribing to the language itself, and leaves its buttons' clicks to the
 * list: fifty subscriptions or listener sets cost a page's render. */
export const HistoryRow = memo(function HistoryRow(props: {
  entry: HistoryEntry;
  clock: number;
  t: TFunction;
  texts: RowTexts;
  lang: string;
}) {
  const { entry, clock, t, texts, lang } = props;
  const label = timeLabel(entry.item.atMs, clock, lang, texts);
  if (entry.kind === "unreadable") {
    return (
      <li className={s.hitem} aria-label={label} data-id={entry.item.id} tabIndex={-1}>
        <div className={s.hmeta}>{label}</div>
        <div className={`${s.htext} err`}>{t("errors.historyItemUnreadable", { id: entry.item.id })}</div>
        <div className={s.hact}>
          <button type="button" className="lnk danger" data-action="remove">
            {texts.delete}
          </button>
        </div>
      </li>
    );
  }
  const item = entry.item;
  const revision = item.shownRevision !== null && item.shownText !== null;
  return (
    <li className={s.hitem} aria-label={label} data-id={item.id} tabIndex={-1}>
      <div className={s.hmeta}>
        {label}
        {item.targetApp && <span className={s.chip}>{item.targetApp}</span>}
        <span className={s.chip}>{item.language}</span>
        <span className={s.chip}>{item.model}</span>
        {item.hasAudio && (
          <span className={`${s.chip} ${s.audio}`}>{texts.audio[0] + formatNumber(item.audioMs / 1000, lang, 1) + texts.audio[1]}</span>
        )}
      </div>
      <div className={s.htext}>{shownTextOf(item)}</div>
      {revision && <div className={`small muted ${s.dictated}`}>{t("history.dictated", { text: item.text })}</div>}
      <div className={s.hact}>
        <button type="button" className="lnk" data-action="copy">{texts.copy}</button>
        <button type="button" className="lnk" data-action="paste">{texts.pasteAgain}</button>
        {item.hasAudio ? (
          <button type="button" className="lnk" data-action="retranscribe">{texts.retranscribe}</button>
        ) : (
          <button type="button" className="lnk" aria-disabled="true" title={texts.noAudio} data-action="explain">
            {texts.retranscribe}
          </button>
        )}
        {revision && (
          <button type="button" className="lnk" data-action="showDictated">{texts.showDictated}</button>
        )}
        <button type="button" className="lnk danger" data-action="remove">{texts.delete}</button>
      </div>
    </li>
  );
});
