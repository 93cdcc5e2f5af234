import { useState } from "react";
import { callCommand, isInShell } from "../ipc/client";
import type { ModelList, ModelRow } from "../ipc/types";
import { useScope } from "../util/scope";
import { Sequence } from "../util/sequence";

/** The model rows of one view: the first list, then every "models-changed"
 * event. An event that arrives before the list's reply wins over it. */
export function useModelList(): ModelRow[] | undefined {
  const [rows, setRows] = useState<ModelRow[]>();
  useScope((scope) => {
    if (!isInShell()) return;
    const seq = new Sequence();
    scope.listen<ModelList>("models-changed", (list) => {
      seq.next();
      setRows(list.rows);
    });
    const ticket = seq.next();
    scope.settle(
      callCommand("list_models"),
      (list) => seq.isCurrent(ticket) && setRows(list.rows),
      (e) => console.warn("voxlane: no model list", e),
    );
  }, []);
  return rows;
}
