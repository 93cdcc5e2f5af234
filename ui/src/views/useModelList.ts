import { useEffect, useState } from "react";
import { callCommand, isInShell, listenEvent } from "../ipc/client";
import type { ModelList, ModelRow } from "../ipc/types";
import { Registrations } from "../util/registrations";
import { Sequence } from "../util/sequence";

/** The model rows of one view: the first list, then every "models-changed"
 * event. An event that arrives before the list's reply wins over it. */
export function useModelList(): ModelRow[] | undefined {
  const [rows, setRows] = useState<ModelRow[]>();
  useEffect(() => {
    if (!isInShell()) return;
    const regs = new Registrations();
    const seq = new Sequence();
    regs.track(
      listenEvent<ModelList>("models-changed", (list) => {
        if (!regs.active) return;
        seq.next();
        setRows(list.rows);
      }),
    );
    const ticket = seq.next();
    callCommand("list_models").then(
      (list) => regs.active && seq.isCurrent(ticket) && setRows(list.rows),
      (e) => regs.active && console.warn("voxlane: no model list", e),
    );
    return () => regs.close();
  }, []);
  return rows;
}
