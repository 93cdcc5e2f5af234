import { bridge } from "./bridge";
import { fromRejection } from "./errors";
import { EVENTS, readerOf, timeoutOf, type ArgsOf, type CommandName, type Events, type ReplyOf } from "./commands";
import type { AppError, Level } from "./types";

export { isInShell } from "./bridge";
export { toAppError } from "./errors";

function required() {
  const b = bridge();
  if (!b) throw new Error("not inside the desktop shell");
  return b;
}

export interface CallOptions {
  /** Milliseconds to wait for the reply; the command's own time-out if absent. */
  timeoutMs?: number;
}

type CallArgs<K extends CommandName> = ArgsOf<K> extends Record<string, never>
  ? [args?: ArgsOf<K>, options?: CallOptions]
  : [args: ArgsOf<K>, options?: CallOptions];

/** The page's own error for a reply that did not come in time. */
export function notAnswering(name: string, ms: number): AppError {
  return { kind: "internal", messageKey: "errors.notAnswering", params: {}, detail: `${name}: no reply after ${ms} ms` };
}

export function isNotAnswering(error: AppError): boolean {
  return error.messageKey === "errors.notAnswering";
}

/** The page's own error for a reply it cannot read. */
export function unreadable(name: string): AppError {
  return { kind: "internal", messageKey: "errors.internal", params: {}, detail: `${name}: a reply of the wrong shape` };
}

/** Runs one command; every failure arrives as an AppError, a reply that does
 * not come in time as the "not answering" error, a reply that cannot be read
 * as the "internal" error. */
export async function callCommand<K extends CommandName>(name: K, ...[args, options]: CallArgs<K>): Promise<ReplyOf<K>> {
  const invoked = required().invoke(name, JSON.stringify(args ?? {}));
  const ms = options?.timeoutMs ?? timeoutOf(name);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout =
    ms === undefined
      ? undefined
      : new Promise<never>((_, reject) => {
          timer = setTimeout(() => reject(notAnswering(name, ms)), ms);
        });
  let reply: string;
  try {
    reply = await (timeout ? Promise.race([invoked, timeout]) : invoked);
  } catch (e) {
    throw fromRejection(e);
  } finally {
    clearTimeout(timer);
  }
  let value: unknown;
  try {
    value = JSON.parse(reply);
  } catch {
    throw unreadable(name);
  }
  const read = readerOf(name);
  if (!read) return value as ReplyOf<K>;
  const checked = read(value);
  if (checked === undefined) throw unreadable(name);
  return checked;
}

export type Unlisten = () => void;

/** Registers a handler for an event; resolves to the operation that removes
 * it. A payload that cannot be read is dropped with a warning. */
export async function listenEvent<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  const b = required();
  let live = true;
  const { read, dropped } = EVENTS[event];
  const id = await b.listen(event, (json) => {
    if (!live) return;
    let payload: unknown;
    try {
      payload = JSON.parse(json);
    } catch {
      console.warn("voxlane: unreadable event", event);
      return;
    }
    const checked = (read as (v: unknown) => Events[E] | undefined)(payload);
    if (checked === undefined) console.warn(dropped, payload);
    else handler(checked);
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
  await callCommand("subscribe_level", { channel });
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
