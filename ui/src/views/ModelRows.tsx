import { useState } from "react";
import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import type { AppError, ModelRow } from "../ipc/types";
import { formatMegabytes } from "../util/text";
import { familyNote, rowFlags } from "./models";

export type RowAction = (id: string) => Promise<AppError | null>;

export interface ModelActions {
  download: RowAction;
  cancel: RowAction;
  remove: RowAction;
  use: RowAction;
}

/** The list of speech models with their state, progress and buttons. */
export function ModelRows({ rows, actions }: { rows: ModelRow[]; actions: ModelActions }) {
  const { t, i18n } = useTranslation();
  const [failure, setFailure] = useState<{ id: string; error: AppError }>();

  const run = (action: RowAction, id: string) => async () => {
    const error = await action(id);
    setFailure(error ? { id, error } : undefined);
  };

  return (
    <ul className="card" aria-label={t("speech.models")}>
      {rows.map((row) => {
        const f = rowFlags(row);
        const note = row.own ? "speech.ownFile" : familyNote(row.id);
        const details = [
          row.bytes > 0 ? t("speech.size", { size: formatMegabytes(row.bytes, i18n.language) }) : undefined,
          row.ramBytes !== null ? t("speech.memory", { amount: formatMegabytes(row.ramBytes, i18n.language) }) : undefined,
          note ? t(note) : undefined,
          f.note ? t(f.note.key, { ...(f.note.params ?? {}) }) : undefined,
        ].filter((d): d is string => d !== undefined);
        const error = failure?.id === row.id ? failure.error : row.error;
        const labelId = `model-${row.id}`;
        return (
          <li key={row.id} className={f.bad ? "row model bad" : "row model"} aria-labelledby={labelId}>
            <div className="lab">
              <b id={labelId}>{row.label}</b>
              <small className={f.bad ? "err" : undefined}>{details.join(" · ")}</small>
              <FieldError error={error} />
            </div>
            {f.badge ? <span className="badge">{t("speech.active")}</span> : null}
            {f.percent !== undefined ? (
              <>
                <span
                  className="prog"
                  role="progressbar"
                  aria-label={t("speech.download")}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={f.percent}
                >
                  <i style={{ width: `${f.percent}%` }} />
                </span>
                <span className="percent">{t("speech.progress", { percent: String(f.percent) })}</span>
              </>
            ) : null}
            {f.verifying ? (
              <>
                <span className="spin" aria-hidden="true" />
                <span role="status">{t("speech.verifying")}</span>
              </>
            ) : null}
            {f.download ? (
              <button type="button" className="btn" onClick={run(actions.download, row.id)}>
                {t(f.download === "resume" ? "speech.resume" : "speech.download")}
              </button>
            ) : null}
            {f.cancel ? (
              <button type="button" className="lnk" onClick={run(actions.cancel, row.id)}>
                {t("speech.cancel")}
              </button>
            ) : null}
            {f.use ? (
              <button type="button" className="lnk" onClick={run(actions.use, row.id)}>
                {t("speech.use")}
              </button>
            ) : null}
            {f.remove === "enabled" ? (
              <button type="button" className="lnk danger" onClick={run(actions.remove, row.id)}>
                {t("speech.delete")}
              </button>
            ) : null}
            {f.remove === "blocked" ? (
              <button type="button" className="lnk danger" aria-disabled="true" title={t("speech.deleteActive")}>
                {t("speech.delete")}
              </button>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}
