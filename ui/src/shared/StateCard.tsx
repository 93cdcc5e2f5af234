import { useId, type ReactNode } from "react";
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
