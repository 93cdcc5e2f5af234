import type { TFunction } from "i18next";
import { comboWords } from "../controls/keyNames";
import type { AppError } from "./types";

/** The text a view shows for an error: its message key filled from its
 * params, a shortcut's keys named in the interface language. */
export function errorText(t: TFunction, error: Pick<AppError, "messageKey" | "params">): string {
  const params: Record<string, unknown> = { ...(error.params ?? {}) };
  if (typeof params.shortcut === "string") params.shortcut = comboWords(t, params.shortcut);
  return t(error.messageKey, params);
}
