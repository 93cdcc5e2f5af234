import { useEffect, useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { isInShell } from "../ipc/bridge";
import { errorText } from "../ipc/errorText";
import type { AppError } from "../ipc/types";
import styles from "./StateCard.module.css";

export type StateIcon = "history" | "lock" | "speech" | "error";

const PATHS: Record<StateIcon, ReactNode> = {
  history: (
    <>
      <circle cx="8" cy="8" r="6" />
      <path d="M8 4.5V8l2.5 1.5" />
    </>
  ),
  lock: (
    <>
      <rect x="3.5" y="7" width="9" height="6.5" rx="1.2" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </>
  ),
  speech: (
    <>
      <rect x="6" y="2" width="4" height="7.5" rx="2" />
      <path d="M3.8 7.8a4.2 4.2 0 0 0 8.4 0M8 12v2" />
    </>
  ),
  error: (
    <>
      <circle cx="8" cy="8" r="6" />
      <path d="M8 4.8v4M8 11.2v.1" />
    </>
  ),
};

export function LineIcon({ icon, size }: { icon: StateIcon; size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {PATHS[icon]}
    </svg>
  );
}

/** The large card that stands in for a view's content. */
export function StateCard(props: { icon: StateIcon; title: string; text: string; children?: ReactNode }) {
  const id = useId();
  return (
    <div className={`card ${styles.state}`} role="region" aria-labelledby={id}>
      <LineIcon icon={props.icon} size={36} />
      <h3 id={id}>{props.title}</h3>
      <p className="muted">{props.text}</p>
      {props.children}
    </div>
  );
}

/** A one-line state inside a view, such as a search without matches. */
export function SlimState({ children }: { children: ReactNode }) {
  return <div className={`card ${styles.state} ${styles.slim}`}>{children}</div>;
}

/** A read that has given no data yet: its last failure and a new try. */
export interface Load {
  error: AppError | undefined;
  retry: () => void;
}

/** A quick answer shows no loading text at all. */
export const LOADING_DELAY_MS = 400;

/** What stands in for data that is not there yet: after a short wait the
 * loading text, or the failure's text with a way to try again. Outside the
 * desktop shell nothing ever comes, so nothing is shown. */
export function Pending({ title, load }: { title: string; load: Load | undefined }) {
  const { t } = useTranslation();
  const [late, setLate] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setLate(true), LOADING_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  if (!isInShell()) return null;
  if (load?.error) {
    return (
      <StateCard icon="error" title={title} text={errorText(t, load.error)}>
        <button type="button" className="btn" onClick={load.retry}>{t("app.retry")}</button>
      </StateCard>
    );
  }
  return (
    <div role="status" className={late ? `card ${styles.state} ${styles.slim}` : undefined}>
      {late ? t("app.loading") : null}
    </div>
  );
}
