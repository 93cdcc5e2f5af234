export const MINUTE_MS = 60_000;
export const CLOCK_CHECK_MS = 15_000;

export function minuteOf(nowMs: number): number {
  return Math.floor(nowMs / MINUTE_MS) * MINUTE_MS;
}

/** Calendar days between the local dates of two instants. */
export function dayDistance(clockMs: number, atMs: number): number {
  const midnight = (ms: number) => {
    const d = new Date(ms);
    return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  };
  return Math.round((midnight(clockMs) - midnight(atMs)) / 86_400_000);
}

const formats = new Map<string, Intl.DateTimeFormat>();
function format(lang: string, kind: "clock" | "date"): Intl.DateTimeFormat {
  const key = `${kind} ${lang}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(lang, kind === "clock" ? { hour: "2-digit", minute: "2-digit" } : { weekday: "short", day: "numeric", month: "short" });
    formats.set(key, f);
  }
  return f;
}

/** "Today 09:30", "Yesterday 23:59" or "Mon 3 Feb 14:00" in the language. */
export function timeLabel(atMs: number, clockMs: number, lang: string, words: { today: string; yesterday: string }): string {
  const clock = format(lang, "clock").format(atMs);
  const days = dayDistance(clockMs, atMs);
  if (days === 0) return `${words.today} ${clock}`;
  if (days === 1) return `${words.yesterday} ${clock}`;
  const date = format(lang, "date").format(atMs);
  return `${date} ${clock}`;
}
