import { useEffect, useRef, useState } from "react";
import { callCommand, isInShell, listenEvent, type Unlisten } from "../ipc/client";
import type { HistoryChanged, HistoryState } from "./types";

/** The page's copy of the history's state: asked once, then followed through
 * "history-changed". An event that arrives before the answer wins. */
export function useHistoryState(onChange?: (payload: HistoryChanged) => void): HistoryState | undefined {
  const [state, setState] = useState<HistoryState>();
  const change = useRef(onChange);
  change.current = onChange;
  useEffect(() => {
    if (!isInShell()) return;
    let alive = true;
    let held = false;
    let unlisten: Unlisten | undefined;
    listenEvent<HistoryChanged>("history-changed", (payload) => {
      if (!alive) return;
      held = true;
      setState(payload.state);
      change.current?.(payload);
    }).then(
      (u) => (alive ? (unlisten = u) : u()),
      () => undefined,
    );
    callCommand("history_state").then(
      (s) => {
        if (alive && !held) {
          held = true;
          setState(s);
        }
      },
      (e) => console.warn("voxlane: the history's state is not available", e),
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);
  return state;
}
