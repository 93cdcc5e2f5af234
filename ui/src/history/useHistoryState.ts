import { useState } from "react";
import { callCommand, isInShell, toAppError } from "../ipc/client";
import type { Load } from "../shared/StateCard";
import { useLatest } from "../util/latest";
import { useScope } from "../util/scope";
import type { HistoryChanged, HistoryState } from "./types";

/** The page's copy of the history's state: asked once, then followed through
 * "history-changed". An event that arrives before the answer wins. A failed
 * read is kept until a state arrives, and can be tried again. */
export function useHistoryState(onChange?: (payload: HistoryChanged) => void): { state: HistoryState | undefined; load: Load } {
  const [state, setState] = useState<HistoryState>();
  const [error, setError] = useState<ReturnType<typeof toAppError>>();
  const [attempt, setAttempt] = useState(0);
  const change = useLatest(onChange);
  const [held] = useState({ state: false });
  useScope((scope) => {
    if (!isInShell()) return;
    scope.listen<HistoryChanged>("history-changed", (payload) => {
      held.state = true;
      setError(undefined);
      setState(payload.state);
      change.current?.(payload);
    });
  }, []);
  useScope((scope) => {
    if (!isInShell() || held.state) return;
    setError(undefined);
    scope.settle(
      callCommand("history_state"),
      (s) => {
        if (held.state) return;
        held.state = true;
        setState(s);
      },
      (e) => {
        console.warn("voxlane: the history's state is not available", e);
        if (!held.state) setError(toAppError(e));
      },
    );
  }, [attempt]);
  const [retry] = useState(() => () => setAttempt((n) => n + 1));
  return { state, load: { error, retry } };
}
