import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { callCommand, toAppError } from "../ipc/client";
import type { AppError, ModelRow } from "../ipc/types";
import { useScope } from "../util/scope";
import { formatNumber } from "../util/text";
import { Dialog, dialogParts } from "../shared/Dialog";
import { shownTextOf, useTimeLabel } from "./HistoryRow";
import { useMinuteClock } from "./hooks";
import type { HistoryChanged, HistoryItem, Revision } from "./types";
import s from "./history.module.css";

export function usable(row: ModelRow): boolean {
  return row.status.state === "ready" || (row.own && row.status.state === "unverified");
}

export function modelValue(row: ModelRow): string {
  return row.own ? row.label : row.id;
}

export function startLanguage(language: string): "auto" | "de" | "en" {
  return language === "de" || language === "en" ? language : "auto";
}

type Phase =
  | { kind: "choose"; error?: AppError }
  | { kind: "busy" }
  | { kind: "compare"; revision: Revision; oldText: string; oldModel: string }
  | { kind: "ended"; error: AppError };

function internal(detail: string): AppError {
  return { kind: "internal", messageKey: "errors.internal", params: {}, detail };
}

/** Transcribes one item's kept audio again and lets the user pick the text. */
export function RetranscribeDialog(props: { item: HistoryItem; onClose: () => void; onReplaced: () => void }) {
  const { t, i18n } = useTranslation();
  const { item } = props;
  const [rows, setRows] = useState<ModelRow[]>([]);
  const [model, setModel] = useState("");
  const [language, setLanguage] = useState(() => startLanguage(item.language));
  const [phase, setPhase] = useState<Phase>({ kind: "choose" });
  const waiting = useRef(false);
  const opened = useRef(item);
  const clock = useMinuteClock();
  const when = useTimeLabel()(item.atMs, clock);
  const seconds = formatNumber(item.audioMs / 1000, i18n.language, 1);

  useScope((scope) => {
    scope.settle(
      callCommand("list_models"),
      (list) => {
        setRows(list.rows);
        const pick = list.rows.find((r) => r.active && usable(r)) ?? list.rows.find(usable);
        if (pick) setModel(modelValue(pick));
      },
      (e) => setPhase({ kind: "choose", error: toAppError(e) }),
    );
    const onOutcome = async (payload: HistoryChanged) => {
      const outcome = payload.retranscribe;
      if (!waiting.current || !outcome || outcome.item !== opened.current.id) return;
      waiting.current = false;
      if (outcome.revision === null) {
        setPhase({ kind: "ended", error: outcome.error ?? internal("no revision") });
        return;
      }
      try {
        const revisions = await callCommand("history_revisions", { id: opened.current.id });
        if (!scope.active) return;
        const fresh = revisions.find((r) => r.id === outcome.revision);
        if (!fresh) {
          setPhase({ kind: "ended", error: internal("revision not listed") });
          return;
        }
        const shown = revisions.find((r) => r.id === opened.current.shownRevision);
        setPhase({ kind: "compare", revision: fresh, oldText: shownTextOf(opened.current), oldModel: shown?.model ?? opened.current.model });
      } catch (e) {
        if (scope.active) setPhase({ kind: "ended", error: toAppError(e) });
      }
    };
    scope.listen<HistoryChanged>("history-changed", (p) => void onOutcome(p));
    // Leaving while the transcription runs cancels it.
    scope.add(() => {
      if (!waiting.current) return;
      waiting.current = false;
      callCommand("cancel_retranscribe").catch(() => undefined);
    });
  }, []);

  const start = async () => {
    // Waiting is set before the command goes out: the outcome may come first.
    waiting.current = true;
    setPhase({ kind: "busy" });
    try {
      await callCommand("begin_retranscribe", { id: item.id, model, language });
    } catch (e) {
      waiting.current = false;
      setPhase({ kind: "choose", error: toAppError(e) });
    }
  };

  const useNew = async (revision: Revision) => {
    try {
      await callCommand("use_revision", { id: item.id, revision: revision.id });
      props.onReplaced();
    } catch (e) {
      setPhase({ kind: "ended", error: toAppError(e) });
    }
  };

  let body;
  let buttons;
  switch (phase.kind) {
    case "choose":
      body = (
        <>
          <p>{t("history.rtText", { s: seconds, when })}</p>
          <div className={dialogParts.frow}>
            <label htmlFor="rt-model">{t("history.model")}</label>
            <select id="rt-model" value={model} onChange={(e) => setModel(e.target.value)}>
              {rows.map((r) => (
                <option key={`${r.own}-${r.id}`} value={modelValue(r)} disabled={!usable(r)}>
                  {usable(r) ? r.label : `${r.label} (${t("history.notDownloaded")})`}
                </option>
              ))}
            </select>
          </div>
          <div className={dialogParts.frow}>
            <label htmlFor="rt-language">{t("history.language")}</label>
            <select id="rt-language" value={language} onChange={(e) => setLanguage(e.target.value as typeof language)}>
              <option value="auto">{t("speech.languageAuto")}</option>
              <option value="de">{t("speech.languageDe")}</option>
              <option value="en">{t("speech.languageEn")}</option>
            </select>
          </div>
          <FieldError error={phase.error} />
        </>
      );
      buttons = (
        <>
          <button type="button" className="btn" onClick={props.onClose}>{t("history.cancel")}</button>
          <button type="button" className="btn pri" disabled={model === ""} onClick={() => void start()}>{t("history.rtTitle")}</button>
        </>
      );
      break;
    case "busy":
      body = (
        <div className={dialogParts.busy} role="status">
          <span className="spin" aria-hidden="true" /> {t("history.rtBusy", { s: seconds })}
        </div>
      );
      buttons = <button type="button" className="btn" onClick={props.onClose}>{t("history.cancel")}</button>;
      break;
    case "compare":
      body = (
        <>
          <div className={s.cmp}>
            <div role="group" aria-label={t("history.old")}>
              <div className="mono">{t("history.old")} · {phase.oldModel}</div>
              <p>{phase.oldText}</p>
            </div>
            <div className={s.nu} role="group" aria-label={t("history.new")}>
              <div className="mono">{t("history.new")} · {phase.revision.model}</div>
              <p>{phase.revision.text}</p>
            </div>
          </div>
          {phase.oldText === phase.revision.text && <p className="muted small">{t("history.same")}</p>}
        </>
      );
      buttons = (
        <>
          <button type="button" className="btn" onClick={props.onClose}>{t("history.keepOld")}</button>
          <button type="button" className="btn pri" onClick={() => void useNew(phase.revision)}>{t("history.useNew")}</button>
        </>
      );
      break;
    case "ended":
      body = <FieldError error={phase.error} />;
      buttons = <button type="button" className="btn pri" onClick={props.onClose}>{t("history.close")}</button>;
      break;
  }
  return (
    <Dialog title={t("history.rtTitle")} onClose={props.onClose} buttons={buttons}>
      {body}
    </Dialog>
  );
}
