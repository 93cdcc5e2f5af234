/** Pause slider: seconds shown, milliseconds stored. */
export const PAUSE = { min: 0.5, max: 3, step: 0.1 } as const;
export const MAX_LENGTH = { min: 5, max: 120 } as const;

export function pauseToMs(seconds: number): number {
  return Math.round(seconds * 1000);
}

/** The maximum length in whole seconds, or undefined when the text is not one
 * from 5 to 120. */
export function parseMaxLength(text: string): number | undefined {
  const trimmed = text.trim();
  if (!/^[0-9]+$/.test(trimmed)) return undefined;
  const n = Number(trimmed);
  return n >= MAX_LENGTH.min && n <= MAX_LENGTH.max ? n : undefined;
}
