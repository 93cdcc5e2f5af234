import { bridge } from "./bridge";
import { fromRejection, toAppError } from "./errors";
import type { Level } from "./types";

export { isInShell } from "./bridge";
export { toAppError } from "./errors";

function required() {
  const b = bridge();
  if (!b) throw new Error("not inside the desktop shell");
  return b;
}

/** Runs one command; every failure arrives as an AppError. */
export async function callCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  let reply: string;
  try {
    reply = await required().invoke(name, JSON.stringify(args));
  } catch (e) {
    throw fromRejection(e);
  }
  try {
    return JSON.parse(reply) as T;
  } catch (e) {
    throw toAppError(e);
  }
}

export type Unlisten = () => void;

/** Registers a handler for an event; resolves to the operation that removes it. */
export async function listenEvent<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const b = required();
  let live = true;
  const id = await b.listen(event, (json) => {
    if (!live) return;
    let payload: T;
    try {
      payload = JSON.parse(json) as T;
    } catch {
      console.warn("voxlane: unreadable event", event);
      return;
    }
    handler(payload);
  });
  return () => {
    if (!live) return;
    live = false;
    try {
      void Promise.resolve(b.unlisten(id)).catch(() => undefined);
    } catch {
      // the shell forgot the listener already
    }
  };
}

/** Opens the level channel and hands it to the back end. Unsubscribing stops
 * the forwarding only; the back end keeps the channel until a newer one. */
export async function subscribeLevel(onLevel: (dbfs: number) => void): Promise<Unlisten> {
  const b = required();
  let live = true;
  const channel = b.channel((json) => {
    if (!live) return;
    try {
      const level = JSON.parse(json) as Level;
      if (typeof level.dbfs === "number") onLevel(level.dbfs);
    } catch {
      // a message we cannot read carries no level
    }
  });
  await callCommand<null>("subscribe_level", { channel });
  return () => {
    live = false;
  };
}

/** Writes plain text to the clipboard. */
export async function copy(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    throw {
      kind: "internal",
      messageKey: "status.copyFailed",
      params: {},
      detail: e instanceof Error ? e.message : String(e),
    };
  }
}
