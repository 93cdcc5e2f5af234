import { useState } from "react";
import { callCommand, isInShell } from "../ipc/client";
import { useLatest } from "../util/latest";
import { useScope } from "../util/scope";
import type { HistoryChanged, HistoryState } from "./types";

/** The page's copy of the history's state: asked once, then followed through
 * "history-changed". An event that arrives before the answer wins. */
export function useHistoryState(onChange?: (payload: HistoryChanged) => void): HistoryState | undefined {
  const [state, setState] = useState<HistoryState>();
  const change = useLatest(onChange);
  useScope((scope) => {
    if (!isInShell()) return;
    let held = false;
    scope.listen<HistoryChanged>("history-changed", (payload) => {
      held = true;
      setState(payload.state);
      change.current?.(payload);
    });
    scope.settle(
      callCommand("history_state"),
      (s) => {
        if (held) return;
        held = true;
        setState(s);
      },
      (e) => console.warn("voxlane: the history's state is not available", e),
    );
  }, []);
  return state;
}
