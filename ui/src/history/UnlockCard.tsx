import { useState } from "react";
import { useTranslation } from "react-i18next";
import { callCommand, toAppError } from "../ipc/client";
import type { AppError } from "../ipc/types";
import { throttleSeconds } from "./countdown";
import { useCountdown } from "./hooks";
import { StateCard } from "../shared/StateCard";
import s from "./history.module.css";
import { errorText } from "../ipc/errorText";

const TOO_MANY = "historyTooManyAttempts";

/** The locked history: a passphrase field, the countdown after too many
 * wrong ones, and the way out that resets the history. */
export function UnlockCard(props: { held: number; onForgot: () => void }) {
  const { t } = useTranslation();
  const [passphrase, setPassphrase] = useState("");
  const [error, setError] = useState<AppError>();
  const [busy, setBusy] = useState(false);
  const countdown = useCountdown();
  const counting = countdown.left > 0;

  const unlock = async () => {
    if (busy || counting || passphrase === "") return;
    setBusy(true);
    // The typed text leaves the page's state as soon as it is sent.
    setPassphrase("");
    try {
      await callCommand("unlock_history", { passphrase });
      setError(undefined);
    } catch (e) {
      const err = toAppError(e);
      setError(err);
      if (err.kind === TOO_MANY) countdown.start(throttleSeconds(err.params));
    } finally {
      setBusy(false);
    }
  };

  let message: string | undefined;
  if (counting) message = t("errors.historyTooManyAttempts", { seconds: countdown.left });
  else if (error && error.kind !== TOO_MANY) message = errorText(t, error);

  return (
    <StateCard icon="lock" title={t("history.lockedTitle")} text={t("history.lockedText")}>
      <input
        type="password"
        className={message ? `${s.unlockField} bad` : s.unlockField}
        aria-label={t("history.passphrase")}
        placeholder={t("history.passphrase")}
        autoComplete="current-password"
        aria-invalid={message ? true : undefined}
        value={passphrase}
        onChange={(e) => setPassphrase(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void unlock();
        }}
      />
      {message && <div className="err" role="alert">{message}</div>}
      <button type="button" className="btn pri" disabled={busy || counting} onClick={() => void unlock()}>
        {t("history.unlock")}
      </button>
      {props.held > 0 && <p className="muted small">{t("history.held", { n: props.held })}</p>}
      <button type="button" className="lnk danger" onClick={props.onForgot}>{t("history.forgot")}</button>
    </StateCard>
  );
}
