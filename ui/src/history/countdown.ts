/** Whole seconds left until the deadline, never below 0. */
export function secondsLeft(deadlineMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((deadlineMs - nowMs) / 1000));
}

/** The seconds a "too many attempts" refusal asks to wait: its parameter, or
 * 30 when it is missing or unreadable. */
export function throttleSeconds(params: Record<string, string> | null | undefined): number {
  const raw = params?.seconds;
  const n = raw === undefined ? NaN : Number(raw);
  return Number.isFinite(n) && n >= 0 ? Math.ceil(n) : 30;
}
