import { useState } from "react";
import { callCommand, toAppError } from "../ipc/client";
import type { AppError, SettingsPayload } from "../ipc/types";
import type { RowAction } from "./ModelRows";

/** Runs a row's command; its failure comes back for the row to show. */
export async function attempt(run: () => Promise<unknown>): Promise<AppError | null> {
  try {
    await run();
    return null;
  } catch (e) {
    return toAppError(e);
  }
}

/** The model list's actions, as the speech view and onboarding offer them:
 * a command per row, using a downloaded model, and choosing a file of one's own. */
export function useModelActions(accept: (p: SettingsPayload) => void) {
  const [ownError, setOwnError] = useState<AppError | null>(null);
  const command = (name: "download_model" | "cancel_download" | "delete_model"): RowAction => (id) => attempt(() => callCommand(name, { name: id }));
  const use: RowAction = (id) => attempt(async () => accept(await callCommand("use_model", { name: id })));
  const chooseOwn = async () => {
    try {
      const reply = await callCommand("choose_model_file");
      if (reply) accept(reply);
      setOwnError(null);
    } catch (e) {
      setOwnError(toAppError(e));
    }
  };
  return { command, use, chooseOwn, ownError };
}
