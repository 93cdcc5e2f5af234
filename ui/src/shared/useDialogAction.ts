import { useState } from "react";
import { toAppError } from "../ipc/errors";
import type { AppError } from "../ipc/types";

/** A dialog's confirm action: busy while it runs, its failure shown as the
 * error and the dialog usable again; on success the dialog stays busy until
 * the action's own callback closes it. */
export function useDialogAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError>();
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(undefined);
    try {
      await action();
    } catch (e) {
      setError(toAppError(e));
      setBusy(false);
    }
  };
  return { busy, error, run };
}
