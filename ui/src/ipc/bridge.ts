// The page-side interface that the desktop shell's user script puts on the
// page before any of our code runs. Everything crosses as JSON text, because
// a native object would lose the member order that the page compares.
// The contract is written down in ui/BRIDGE.md.

export interface VoxlaneBridge {
  /** Runs a command. Resolves with the reply's JSON text; rejects with a
   * string: an AppError's JSON text when the command body failed, or a plain
   * refusal text when the call never reached a body. */
  invoke(name: string, argsJson: string): Promise<string>;
  /** Delivers every emission of the event, as the payload's JSON text. */
  listen(event: string, handler: (payloadJson: string) => void): Promise<number>;
  /** Stops the delivery registered under the id. */
  unlisten(id: number): Promise<void>;
  /** Opens a data channel; the id is passed to a command as its argument. */
  channel(onmessage: (messageJson: string) => void): number;
}

declare global {
  interface Window {
    __VOXLANE__?: VoxlaneBridge;
  }
}

export function bridge(): VoxlaneBridge | undefined {
  const b = typeof window === "undefined" ? undefined : window.__VOXLANE__;
  return b && typeof b.invoke === "function" ? b : undefined;
}

/** True inside the desktop shell; in a plain browser the page calls nothing. */
export function isInShell(): boolean {
  return bridge() !== undefined;
}
