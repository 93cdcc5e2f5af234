import type { TFunction } from "i18next";
import { comboWords } from "../controls/keyNames";
import type { AppError } from "./types";

/** The text a view shows for an error: its message key filled from its
 * params, a shortcut's keys named in the interface language; a key this
 * page has no text for (a newer program's) gives the generic text rather
 * than the key. */
export function errorText(t: TFunction, error: Pick<AppError, "messageKey" | "params">): string {
  const key = typeof error.messageKey === "string" ? error.messageKey : "";
  const params: Record<string, unknown> = { ...(error.params ?? {}) };
  if (typeof params.shortcut === "string") params.shortcut = comboWords(t, params.shortcut);
  const text = key === "" ? key : t(key, params);
  return text === key ? t("errors.internal") : text;
}
