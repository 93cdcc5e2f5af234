import type { AppError } from "./types";

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null;
}

/** Every failure that reaches a view is an AppError; anything else becomes
 * the page's own "internal" error, keeping what it knows as the detail. */
export function toAppError(value: unknown): AppError {
  if (
    isObject(value) &&
    typeof value.kind === "string" &&
    typeof value.messageKey === "string" &&
    typeof value.params === "object"
  ) {
    return value as unknown as AppError;
  }
  const detail = value instanceof Error ? value.message : String(value);
  return { kind: "internal", messageKey: "errors.internal", params: {}, detail };
}

/** A rejection of the bridge is a string: an AppError's JSON text or a plain
 * refusal text. Anything that does not read as an object stays as it came. */
export function fromRejection(reason: unknown): AppError {
  if (typeof reason === "string" && reason.trimStart().startsWith("{")) {
    try {
      return toAppError(JSON.parse(reason));
    } catch {
      return toAppError(reason);
    }
  }
  return toAppError(reason);
}
