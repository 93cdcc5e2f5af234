import type { TFunction } from "i18next";
import type { AppError } from "./types";

/** The text a view shows for an error: its message key filled from its params. */
export function errorText(t: TFunction, error: Pick<AppError, "messageKey" | "params">): string {
  return t(error.messageKey, { ...(error.params ?? {}) });
}
