import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { callCommand } from "../ipc/client";
import { Dialog, dialogParts } from "../shared/Dialog";
import { useDialogAction } from "../shared/useDialogAction";
import { PASSPHRASE_MIN, passphraseProblems, type PassphraseMode } from "./privacy";

export function EncryptionDialog(props: { on: boolean; count: number; passphrase: boolean; onClose: () => void; onDone: (message: string) => void }) {
  const { t } = useTranslation();
  const { busy, error, run } = useDialogAction();
  const confirm = () =>
    run(async () => {
      await callCommand("set_history_encryption", { on: props.on });
      props.onDone(t(props.on ? "privacy.encryptDone" : "privacy.decryptDone"));
    });
  const text = props.on
    ? t("privacy.encryptText", { n: props.count })
    : t("privacy.decryptText", { n: props.count }) + (props.passphrase ? t("privacy.decryptPassphrase") : "");
  return (
    <Dialog
      title={t(props.on ? "privacy.encryptTitle" : "privacy.decryptTitle")}
      onClose={busy ? undefined : props.onClose}
      buttons={
        busy ? null : (
          <>
            <button type="button" className="btn" onClick={props.onClose}>{t("privacy.cancel")}</button>
            <button type="button" className="btn pri" onClick={() => void confirm()}>{t(props.on ? "privacy.encryptOk" : "privacy.decryptOk")}</button>
          </>
        )
      }
    >
      {busy ? (
        <div className={dialogParts.busy} role="status">
          <span className="spin" aria-hidden="true" /> {t(props.on ? "privacy.encryptBusy" : "privacy.decryptBusy", { n: props.count })}
        </div>
      ) : (
        <p>{text}</p>
      )}
      <FieldError error={error} />
    </Dialog>
  );
}

function Field(props: { id: string; label: string; auto: string; value: string; error?: string; onChange: (v: string) => void }) {
  return (
    <div className={dialogParts.frow}>
      <label htmlFor={props.id}>{props.label}</label>
      <input
        id={props.id}
        type="password"
        autoComplete={props.auto}
        className={props.error ? "bad" : undefined}
        aria-invalid={props.error ? true : undefined}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
      {props.error && <div className={`err ${dialogParts.fieldErr}`} role="alert">{props.error}</div>}
    </div>
  );
}

/** Sets, changes or removes the passphrase. The typed texts leave the page's
 * state as soon as they are sent. */
export function PassphraseDialog(props: { mode: PassphraseMode; onClose: () => void; onDone: (message: string) => void }) {
  const { t } = useTranslation();
  const { mode } = props;
  const [current, setCurrent] = useState("");
  const [fresh, setFresh] = useState("");
  const [repeat, setRepeat] = useState("");
  const [problems, setProblems] = useState<{ fresh?: string; repeat?: string }>({});
  const { busy, error, run } = useDialogAction();

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    if (mode !== "remove") {
      const p = passphraseProblems(fresh, repeat);
      setProblems({
        fresh: p.fresh && t("privacy.tooShort", { min: PASSPHRASE_MIN }),
        repeat: p.repeat && t("privacy.mismatch"),
      });
      if (p.fresh || p.repeat) return;
    }
    const sent = { current, fresh };
    setCurrent("");
    setFresh("");
    setRepeat("");
    await run(async () => {
      if (mode === "set") await callCommand("set_history_passphrase", { passphrase: sent.fresh });
      else if (mode === "change") await callCommand("change_history_passphrase", { old: sent.current, new: sent.fresh });
      else await callCommand("remove_history_passphrase", { passphrase: sent.current });
      props.onDone(t(`privacy.${mode}Done`));
    });
  };

  return (
    <Dialog
      title={t(`privacy.${mode}Title`)}
      onClose={busy ? undefined : props.onClose}
      buttons={
        <>
          <button type="button" className="btn" disabled={busy} onClick={props.onClose}>{t("privacy.cancel")}</button>
          <button type="button" className={mode === "remove" ? "btn dfill" : "btn pri"} disabled={busy} onClick={() => void submit()}>
            {t(mode === "remove" ? "privacy.remove" : "privacy.saveButton")}
          </button>
        </>
      }
    >
      <form onSubmit={(e) => void submit(e)}>
        {mode === "remove" && <p>{t("privacy.removeText")}</p>}
        {mode !== "set" && (
          <Field id="pp-current" label={t("privacy.currentPassphrase")} auto="current-password" value={current} onChange={setCurrent} />
        )}
        {mode !== "remove" && (
          <>
            <Field id="pp-new" label={t("privacy.newPassphrase")} auto="new-password" value={fresh} error={problems.fresh} onChange={setFresh} />
            <Field id="pp-again" label={t("privacy.repeatPassphrase")} auto="new-password" value={repeat} error={problems.repeat} onChange={setRepeat} />
          </>
        )}
        <button type="submit" hidden />
        {mode !== "remove" && <div className="warnbox">{"⚠ "}{t("privacy.warning")}</div>}
        <FieldError error={error} />
      </form>
    </Dialog>
  );
}
