import { useEffect, useState } from "react";
import styles from "./Toast.module.css";

export const TOAST_MS = 2200;
export const ACTION_TOAST_MS = 4500;

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ShownToast {
  id: number;
  message: string;
  action?: ToastAction;
}

interface Pending {
  id: number;
  timer: ReturnType<typeof setTimeout> | undefined;
  /** When the timer fires, or, while held, the time it still had. */
  due: number;
  left: number;
  onEnd?: () => void;
}

/** One toast at a time. A toast's end operation runs exactly once unless its
 * action is used: when its time is up, when another toast replaces it, or
 * when the owner goes away. */
export class Toaster {
  shown: ShownToast | undefined;
  private counter = 0;
  private pending: Pending | undefined;
  private holds = new Set<string>();

  constructor(private readonly onShown: (toast: ShownToast | undefined) => void) {}

  show(message: string, options: { action?: ToastAction; onEnd?: () => void } = {}): void {
    this.end();
    this.holds.clear();
    const id = ++this.counter;
    const ms = options.action ? ACTION_TOAST_MS : TOAST_MS;
    this.pending = { id, timer: undefined, due: 0, left: ms, onEnd: options.onEnd };
    this.run();
    this.set({ id, message, action: options.action });
  }

  /** Keeps the shown toast while a reason holds it (the pointer over it, the
   * focus in it): nobody loses the Undo they are reaching for. Its time goes
   * on where it stopped once no reason is left. */
  hold(reason: string, on: boolean): void {
    const p = this.pending;
    if (!p) return;
    if (on) {
      this.holds.add(reason);
      if (p.timer === undefined) return;
      clearTimeout(p.timer);
      p.timer = undefined;
      p.left = Math.max(0, p.due - Date.now());
    } else if (this.holds.delete(reason) && this.holds.size === 0) {
      this.run();
    }
  }

  act(): void {
    const action = this.shown?.action;
    if (this.pending) clearTimeout(this.pending.timer);
    this.pending = undefined;
    this.set(undefined);
    action?.run();
  }

  /** Ends the shown toast without its action; the owner calls it on leaving. */
  end(): void {
    const p = this.pending;
    this.pending = undefined;
    if (!p) return;
    clearTimeout(p.timer);
    p.onEnd?.();
  }

  private run(): void {
    const p = this.pending!;
    p.due = Date.now() + p.left;
    p.timer = setTimeout(() => {
      this.end();
      if (this.shown?.id === p.id) this.set(undefined);
    }, p.left);
  }

  private set(toast: ShownToast | undefined): void {
    this.shown = toast;
    this.onShown(toast);
  }
}

/** A toaster that lives as long as the component that calls this, and the
 * toast it shows now, as state of that component. */
export function useToaster(): { toaster: Toaster; toast: ShownToast | undefined } {
  const [toast, setToast] = useState<ShownToast | undefined>();
  const [toaster] = useState(() => new Toaster(setToast));
  useEffect(() => () => toaster.end(), [toaster]);
  return { toaster, toast };
}

const editable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));

export function Toast({ toast, toaster }: { toast: ShownToast | undefined; toaster: Toaster }) {
  const action = toast?.action;
  // Ctrl+Z uses the action from anywhere but a text field, whose own undo it is.
  useEffect(() => {
    if (!action) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && e.code === "KeyZ" && !editable(e.target)) {
        e.preventDefault();
        toaster.act();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [action, toaster]);
  if (!toast) return null;
  const hold = (reason: string, on: boolean) => () => toaster.hold(reason, on);
  return (
    <div
      className={styles.toast}
      role="status"
      aria-live="polite"
      onMouseEnter={hold("pointer", true)}
      onMouseLeave={hold("pointer", false)}
      onFocus={hold("focus", true)}
      onBlur={hold("focus", false)}
    >
      <span>{toast.message}</span>
      {action && (
        <button type="button" className="lnk" aria-keyshortcuts="Control+Z" onClick={() => toaster.act()}>
          {action.label}
        </button>
      )}
    </div>
  );
}
