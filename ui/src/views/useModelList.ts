import { useState } from "react";
import { callCommand, isInShell, toAppError } from "../ipc/client";
import type { AppError, ModelList, ModelRow } from "../ipc/types";
import type { Load } from "../shared/StateCard";
import { useScope } from "../util/scope";
import { Sequence } from "../util/sequence";

/** The model rows of one view: the first list, then every "models-changed"
 * event. An event that arrives before the list's reply wins over it. A failed
 * list is kept until rows arrive, and can be asked for again. */
export function useModelRows(): { rows: ModelRow[] | undefined; load: Load } {
  const [rows, setRows] = useState<ModelRow[]>();
  const [error, setError] = useState<AppError>();
  const [attempt, setAttempt] = useState(0);
  const [seq] = useState(() => new Sequence());
  useScope((scope) => {
    if (!isInShell()) return;
    scope.listen<ModelList>("models-changed", (list) => {
      seq.next();
      setError(undefined);
      setRows(list.rows);
    });
  }, []);
  useScope((scope) => {
    if (!isInShell()) return;
    const ticket = seq.next();
    setError(undefined);
    scope.settle(
      callCommand("list_models"),
      (list) => seq.isCurrent(ticket) && setRows(list.rows),
      (e) => {
        console.warn("voxlane: no model list", e);
        if (seq.isCurrent(ticket)) setError(toAppError(e));
      },
    );
  }, [attempt]);
  const [retry] = useState(() => () => setAttempt((n) => n + 1));
  return { rows, load: { error, retry } };
}
