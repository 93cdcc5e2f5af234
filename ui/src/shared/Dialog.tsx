import { useId, useLayoutEffect, useRef, type ReactNode } from "react";
import styles from "./Dialog.module.css";

/** The form lines and busy line that dialogs share. */
export const dialogParts = { frow: styles.frow, fieldErr: styles.fieldErr, busy: styles.busy };

const FOCUSABLE = "button:not([disabled]):not([hidden]), input:not([disabled]), select:not([disabled]), textarea:not([disabled])";

/** A modal dialog: the focus goes in on opening, stays inside with Tab, and
 * returns to where it was on closing. A click outside does not close it. */
export function Dialog(props: { title: string; onClose?: () => void; children?: ReactNode; buttons?: ReactNode }) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = box.current;
    if (el) {
      const field = el.querySelector<HTMLElement>("input:not([disabled]):not([type=hidden]), select:not([disabled])");
      const buttons = [...el.querySelectorAll<HTMLButtonElement>(`.${styles.buttons} button:not([disabled])`)];
      (field ?? buttons[buttons.length - 1] ?? el).focus();
    }
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  // A busy state may take away the focused button; the focus then stays in
  // the dialog, where Escape and Tab still reach it, instead of the body.
  useLayoutEffect(() => {
    const el = box.current;
    if (el && !el.contains(document.activeElement)) el.focus();
  });

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      e.preventDefault();
      props.onClose?.();
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((x) => !x.hidden);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const active = document.activeElement;
    const inside = box.current.contains(active);
    if (e.shiftKey && (active === items[0] || !inside)) {
      e.preventDefault();
      items[items.length - 1].focus();
    } else if (!e.shiftKey && active === items[items.length - 1]) {
      e.preventDefault();
      items[0].focus();
    }
  };

  return (
    <div className={styles.scrim}>
      <div className={styles.dlg} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} ref={box} onKeyDown={onKeyDown}>
        <h3 id={titleId}>{props.title}</h3>
        <div className={styles.body}>{props.children}</div>
        <div className={styles.buttons}>{props.buttons}</div>
      </div>
    </div>
  );
}
