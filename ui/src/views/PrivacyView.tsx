import { useState } from "react";
import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { Switch } from "../controls/Switch";
import { DeleteAllDialog } from "../history/DeleteAllDialog";
import { EncryptionDialog, PassphraseDialog } from "../history/PrivacyDialogs";
import { LIMIT_FALLBACK, LIMIT_MAX, LIMIT_MIN, parseLimit, type PassphraseMode } from "../history/privacy";
import { Toast, useToaster } from "../shared/Toast";
import { useHistoryState } from "../history/useHistoryState";
import { useDebouncedField, useSaveError } from "../settings/hooks";
import type { SettingsViewProps } from "../settings/SettingsPage";
import s from "../history/history.module.css";
import { errorText } from "../ipc/errorText";

type Open = { kind: "encryption"; on: boolean } | { kind: "passphrase"; mode: PassphraseMode } | { kind: "deleteAll" };

/** What the history keeps, its encryption and passphrase, and deleting it. */
export function PrivacyView({ settings, saver }: SettingsViewProps) {
  const { t } = useTranslation();
  const h = settings.config.history;
  const { state, load: stateLoad } = useHistoryState();
  const { toaster, toast } = useToaster();
  const [open, setOpen] = useState<Open>();
  const [lastLimit, setLastLimit] = useState(h.limit ?? LIMIT_FALLBACK);
  const limit = useDebouncedField<string>(h.limit === null ? "" : String(h.limit));
  const enabledError = useSaveError(saver, "historyEnabled");
  const limitError = useSaveError(saver, "historyLimit");
  const audioError = useSaveError(saver, "keepAudio");

  const unlimited = h.limit === null;
  const limitValid = unlimited || parseLimit(limit.value) !== undefined;
  const canChange = !!state && state.error === null && !state.readOnly;
  const encrypted = !!state && state.encryption !== "off";
  const saveLimit = (n: number | null) => saver.save("historyLimit", (c) => void (c.history.limit = n));
  const done = (message: string) => {
    setOpen(undefined);
    toaster.show(message);
  };

  const onLimit = (text: string) => {
    const n = parseLimit(text);
    if (n === undefined) limit.edit(text);
    else
      limit.edit(text, () => {
        setLastLimit(n);
        void saveLimit(n);
      });
  };
  const onUnlimited = (checked: boolean) => {
    if (checked) void saveLimit(null);
    else {
      limit.edit(String(lastLimit));
      void saveLimit(lastLimit);
    }
  };

  return (
    <section aria-labelledby="view-title">
      <h2 id="view-title">{t("nav.privacy")}</h2>
      {state?.error && <div className="warnbox" role="status">{errorText(t, state.error)}</div>}
      {stateLoad.error && (
        <div className="warnbox" role="status">
          {t("app.historyFailed")}: {errorText(t, stateLoad.error)}{" "}
          <button type="button" className="lnk" onClick={stateLoad.retry}>{t("app.retry")}</button>
        </div>
      )}
      {state?.readOnly && <div className="warnbox" role="status">{t("errors.historyReadOnly")}</div>}
      <div className="card">
        <div className="row">
          <div className="lab" id="save-label">
            <div>{t("privacy.saveHistory")}</div>
            <div className="small muted">{t("privacy.saveHistoryHint")}</div>
            <FieldError error={enabledError} />
          </div>
          <Switch on={h.enabled} label={t("privacy.saveHistory")} describedBy="save-label"
            onChange={(on) => void saver.save("historyEnabled", (c) => void (c.history.enabled = on))} />
        </div>
        <div className="row">
          <div className="lab" id="keep-label">
            <div>{t("privacy.keep")}</div>
            <div className="small muted">{t("privacy.keepHint")}</div>
            {!limitValid ? <div className="err" role="alert">{t("privacy.keepError")}</div> : <FieldError error={limitError} />}
          </div>
          <div className={s.limitBox}>
            <input
              type="number"
              className={limitValid ? s.limit : `${s.limit} bad`}
              min={LIMIT_MIN}
              max={LIMIT_MAX}
              aria-labelledby="keep-label"
              aria-invalid={limitValid ? undefined : true}
              disabled={unlimited}
              value={unlimited ? "" : limit.value}
              onChange={(e) => onLimit(e.target.value)}
              onBlur={() => limit.flush()}
            />
            <label className={`small ${s.check}`}>
              <input type="checkbox" checked={unlimited} onChange={(e) => onUnlimited(e.target.checked)} /> {t("privacy.unlimited")}
            </label>
          </div>
        </div>
        <div className="row">
          <div className="lab" id="audio-label">
            <div>{t("privacy.audio")}</div>
            <div className="small muted">{t("privacy.audioHint")}</div>
            <FieldError error={audioError} />
          </div>
          <Switch on={h.keepAudio} label={t("privacy.audio")} describedBy="audio-label"
            onChange={(on) => void saver.save("keepAudio", (c) => void (c.history.keepAudio = on))} />
        </div>
      </div>
      <div className="card">
        <div className="row">
          <div className="lab" id="encrypt-label">
            <div>{t("privacy.encrypt")}</div>
            <div className="small muted">{t("privacy.encryptHint")}</div>
          </div>
          <Switch on={encrypted} label={t("privacy.encrypt")} describedBy="encrypt-label" disabled={!canChange}
            onChange={() => setOpen({ kind: "encryption", on: !encrypted })} />
        </div>
        <div className="row">
          <div className="lab" id="pass-label">
            <div>{t("privacy.passphrase")}</div>
            <div className="small muted">{t(encrypted ? "privacy.passphraseHint" : "privacy.passphraseNeedsEncryption")}</div>
          </div>
          {state?.passphrase ? (
            <div className={s.passSet}>
              <span className="small"><span className="y" aria-hidden="true">✓</span> {t("privacy.passphraseSet")}</span>
              <button type="button" className="lnk" disabled={!canChange} onClick={() => setOpen({ kind: "passphrase", mode: "change" })}>
                {t("privacy.change")}
              </button>
              <button type="button" className="lnk danger" disabled={!canChange} onClick={() => setOpen({ kind: "passphrase", mode: "remove" })}>
                {t("privacy.remove")}
              </button>
            </div>
          ) : (
            <button type="button" className="btn" aria-describedby="pass-label" disabled={!canChange || state?.encryption !== "on"}
              onClick={() => setOpen({ kind: "passphrase", mode: "set" })}>
              {t("privacy.setPassphrase")}
            </button>
          )}
        </div>
      </div>
      <div className="card">
        <div className="row">
          <div className="lab" />
          <button type="button" className="btn danger" disabled={!canChange || !state || state.count === 0}
            onClick={() => setOpen({ kind: "deleteAll" })}>
            {t("privacy.deleteAll")}
          </button>
        </div>
      </div>
      {open?.kind === "encryption" && state && (
        <EncryptionDialog on={open.on} count={state.count} passphrase={state.passphrase} onClose={() => setOpen(undefined)} onDone={done} />
      )}
      {open?.kind === "passphrase" && <PassphraseDialog mode={open.mode} onClose={() => setOpen(undefined)} onDone={done} />}
      {open?.kind === "deleteAll" && state && (
        <DeleteAllDialog count={state.count} onClose={() => setOpen(undefined)} onDone={() => done(t("history.deletedAll"))} />
      )}
      <Toast toast={toast} toaster={toaster} />
    </section>
  );
}
