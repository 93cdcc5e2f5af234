import type { TFunction } from "i18next";
import { comboWords } from "../controls/keyNames";
import { errorParamsOf } from "./shapes";
import type { AppError } from "./types";

const PLACEHOLDER = /\{\{\s*([^{}\s,]+)\s*\}\}/g;

/** The text a view shows for an error: its message key filled from its
 * params, a shortcut's keys named in the interface language. The generic
 * text stands in where the page has no text for the key (a newer
 * program's, or a key that names a group of texts) and where a parameter
 * that the text needs is missing or no text or number. */
export function errorText(t: TFunction, error: Pick<AppError, "messageKey" | "params">): string {
  const generic = () => t("errors.internal");
  const key = typeof error.messageKey === "string" ? error.messageKey : "";
  if (key === "") return generic();
  // Unfilled, so that the placeholders the text needs can be read off it.
  const template: unknown = t(key, { returnObjects: true, interpolation: { skipOnVariables: true } });
  if (typeof template !== "string" || template === key) return generic();
  const params = errorParamsOf(error.params);
  for (const [, name] of template.matchAll(PLACEHOLDER)) {
    if (!(name in params)) return generic();
  }
  if (params.shortcut !== undefined) params.shortcut = comboWords(t, params.shortcut);
  return t(key, params);
}
