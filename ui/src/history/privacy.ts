import { codePoints } from "../util/text";

export const LIMIT_MIN = 1;
export const LIMIT_MAX = 100_000;
export const LIMIT_FALLBACK = 100;
export const PASSPHRASE_MIN = 8;

/** The limit a text stands for, or undefined when it is no whole number in range. */
export function parseLimit(text: string): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= LIMIT_MIN && n <= LIMIT_MAX ? n : undefined;
}

export type PassphraseMode = "set" | "change" | "remove";

/** The field errors of a new passphrase and its repetition; the length is
 * counted in code points, and only a long enough one is compared. */
export function passphraseProblems(fresh: string, repeat: string): { fresh?: "tooShort"; repeat?: "mismatch" } {
  if (codePoints(fresh) < PASSPHRASE_MIN) return { fresh: "tooShort" };
  if (repeat !== fresh) return { repeat: "mismatch" };
  return {};
}
