import type { Unlisten } from "../ipc/client";

/** The listeners, timers and subscriptions of one source. Once closed, a
 * registration that completes late is undone at once and replies are dropped. */
export class Registrations {
  active = true;
  private undo: Unlisten[] = [];

  add(undo: Unlisten): void {
    if (this.active) this.undo.push(undo);
    else undo();
  }

  /** Keeps a pending registration; a failure to register is dropped. */
  track(pending: Promise<Unlisten>): void {
    pending.then((u) => this.add(u), () => undefined);
  }

  close(): void {
    this.active = false;
    const undo = this.undo;
    this.undo = [];
    for (const u of undo) u();
  }
}
