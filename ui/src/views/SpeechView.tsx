import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import type { Language } from "../ipc/types";
import { useDebouncedField, useSaveError } from "../settings/hooks";
import type { SettingsViewProps } from "../settings/SettingsPage";
import { codePoints } from "../util/text";
import { ModelRows } from "./ModelRows";
import { useModelActions } from "./useModelActions";
import { useModelRows } from "./useModelList";
import { Pending, SlimState } from "../shared/StateCard";

export const VOCABULARY_MAX = 400;

export function SpeechView({ settings, saver, accept }: SettingsViewProps) {
  const { t } = useTranslation();
  const d = settings.config.dictation;
  const languageError = useSaveError(saver, "language");
  const vocabularyError = useSaveError(saver, "vocabulary");
  const { rows, load: rowsLoad } = useModelRows();
  const vocabulary = useDebouncedField<string>(d.vocabulary);
  const { command, use, chooseOwn, ownError } = useModelActions(accept);

  const count = codePoints(vocabulary.value);
  const over = count > VOCABULARY_MAX;

  return (
    <section aria-labelledby="view-title">
      <h2 id="view-title">{t("nav.speech")}</h2>
      <div className="card">
        <div className="row">
          <div className="lab">
            <label htmlFor="dictation-language">{t("speech.language")}</label>
            <small>{t("speech.languageHint")}</small>
            <FieldError error={languageError} />
          </div>
          <select
            id="dictation-language"
            value={d.language}
            onChange={(e) => {
              const language = e.target.value as Language;
              void saver.save("language", (cfg) => void (cfg.dictation.language = language));
            }}
          >
            <option value="de">{t("speech.languageDe")}</option>
            <option value="en">{t("speech.languageEn")}</option>
            <option value="auto">{t("speech.languageAuto")}</option>
          </select>
        </div>
      </div>
      <h3 className="sect">
        {t("speech.models")} <span className="muted">· {t("speech.modelsHint")}</span>
      </h3>
      {!rows ? (
        <Pending title={t("app.modelsFailed")} load={rowsLoad} />
      ) : rows.length === 0 ? (
        <SlimState>{t("app.modelsNone")}</SlimState>
      ) : (
        <ModelRows
          rows={rows}
          actions={{ download: command("download_model"), cancel: command("cancel_download"), remove: command("delete_model"), use }}
        />
      )}
      <div className="card">
        <div className="row">
          <div className="lab">
            <FieldError error={ownError} />
          </div>
          <button type="button" className="btn" onClick={() => void chooseOwn()}>
            {t("speech.ownChoose")}
          </button>
        </div>
      </div>
      <div className="card">
        <div className="row block">
          <div className="lab">
            <label htmlFor="vocabulary">{t("speech.vocabulary")}</label>
            <small>{t("speech.vocabularyHint")}</small>
          </div>
          <textarea
            id="vocabulary"
            placeholder={t("speech.vocabularyPlaceholder")}
            value={vocabulary.value}
            aria-invalid={over}
            className={over ? "bad" : undefined}
            onChange={(e) => {
              const text = e.target.value;
              vocabulary.edit(
                text,
                codePoints(text) > VOCABULARY_MAX
                  ? undefined
                  : () => void saver.save("vocabulary", (cfg) => void (cfg.dictation.vocabulary = text)),
              );
            }}
            onBlur={() => vocabulary.flush()}
          />
          <div className={over ? "counter over" : "counter"} aria-live="polite">
            {t("speech.vocabularyCount", { n: String(count), max: String(VOCABULARY_MAX) })}
          </div>
          <FieldError error={vocabularyError} />
        </div>
      </div>
    </section>
  );
}
