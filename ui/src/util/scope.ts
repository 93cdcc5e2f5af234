import { useEffect, useLayoutEffect, useState, type DependencyList } from "react";
import { listenEvent, type Unlisten } from "../ipc/client";
import type { Events } from "../ipc/commands";

/** The listeners, timers and calls of one effect or of one component's life.
 * Once it ends, a registration that completes late is undone at once, and
 * replies and events are dropped. */
export class Scope {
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

  /** Follows a back end event while the scope lasts. */
  listen<T>(event: keyof Events, handler: (payload: T) => void): void {
    this.track(listenEvent(event, (payload) => this.active && handler(payload as T)));
  }

  /** Hands a call's reply or failure on only while the scope lasts. */
  settle<T>(call: Promise<T>, reply: (value: T) => void, failed: (error: unknown) => void = () => undefined): void {
    call.then(
      (value) => this.active && reply(value),
      (error) => this.active && failed(error),
    );
  }

  close(): void {
    this.active = false;
    const undo = this.undo;
    this.undo = [];
    for (const u of undo) u();
  }
}

function scoped(setup: (scope: Scope) => void) {
  return () => {
    const scope = new Scope();
    setup(scope);
    return () => scope.close();
  };
}

/** An effect with a scope of its own, closed when the effect ends. */
export function useScope(setup: (scope: Scope) => void, deps: DependencyList): void {
  useEffect(scoped(setup), deps);
}

/** The same in the commit of the render, before the browser paints. */
export function useLayoutScope(setup: (scope: Scope) => void, deps: DependencyList): void {
  useLayoutEffect(scoped(setup), deps);
}

/** A scope for as long as the component is shown, for what its handlers start. */
export function useLifetime(): Scope {
  const [scope] = useState(() => new Scope());
  useEffect(() => {
    scope.active = true;
    return () => scope.close();
  }, [scope]);
  return scope;
}
