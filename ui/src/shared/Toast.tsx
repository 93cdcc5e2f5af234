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

/** One toast at a time. A toast's end operation runs exactly once unless its
 * action is used: when its time is up, when another toast replaces it, or
 * when the owner goes away. */
export class Toaster {
  shown: ShownToast | undefined;
  private counter = 0;
  private pending: { timer: ReturnType<typeof setTimeout>; onEnd?: () => void } | undefined;

  constructor(private readonly onShown: (toast: ShownToast | undefined) => void) {}

  show(message: string, options: { action?: ToastAction; onEnd?: () => void } = {}): void {
    this.end();
    const id = ++this.counter;
    const timer = setTimeout(() => {
      this.end();
      if (this.shown?.id === id) this.set(undefined);
    }, options.action ? ACTION_TOAST_MS : TOAST_MS);
    this.pending = { timer, onEnd: options.onEnd };
    this.set({ id, message, action: options.action });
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

export function Toast({ toast, toaster }: { toast: ShownToast | undefined; toaster: Toaster }) {
  if (!toast) return null;
  return (
    <div className={styles.toast} role="status" aria-live="polite">
      <span>{toast.message}</span>
      {toast.action && (
        <button type="button" className="lnk" onClick={() => toaster.act()}>
          {toast.action.label}
        </button>
      )}
    </div>
  );
}
