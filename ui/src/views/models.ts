import type { ModelRow } from "../ipc/types";

export interface TextRef {
  key: string;
  params?: Record<string, string>;
}

export interface RowFlags {
  badge: boolean;
  percent?: number;
  verifying: boolean;
  download?: "download" | "resume";
  cancel: boolean;
  use: boolean;
  remove?: "enabled" | "blocked";
  note?: TextRef;
  bad: boolean;
}

/** Whole per cent of done against total, never above 100; 0 without a total. */
export function percentOf(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.floor((done * 100) / total));
}

export function rowFlags(row: ModelRow): RowFlags {
  const f: RowFlags = { badge: row.active, verifying: false, cancel: false, use: false, bad: false };
  const s = row.status;
  switch (s.state) {
    case "missing":
      f.download = "download";
      break;
    case "partial": {
      f.download = "resume";
      if (!row.active) f.remove = "enabled";
      f.note = { key: "speech.partial", params: { percent: String(percentOf(s.bytes, row.bytes)) } };
      break;
    }
    case "downloading":
      f.percent = percentOf(s.bytes, s.total);
      f.cancel = true;
      break;
    case "verifying":
      f.verifying = true;
      break;
    case "ready":
      if (row.own) f.note = { key: "speech.ownReady" };
      else if (row.active) f.remove = "blocked";
      else {
        f.use = true;
        f.remove = "enabled";
      }
      break;
    case "unverified":
      f.note = { key: "speech.ownUnverified" };
      break;
    case "gone":
      f.bad = true;
      f.note = { key: "speech.ownGone" };
      break;
    case "failed":
      f.bad = true;
      f.note = { key: "speech.ownFailed" };
      break;
  }
  return f;
}

/** The family note of a catalogue model, by its name. */
export function familyNote(id: string): string | undefined {
  if (id.startsWith("large-v3-turbo")) return "speech.noteTurbo";
  if (id.startsWith("large")) return "speech.noteLarge";
  const family = id.split("-")[0];
  const notes: Record<string, string> = {
    tiny: "speech.noteTiny",
    base: "speech.noteBase",
    small: "speech.noteSmall",
    medium: "speech.noteMedium",
  };
  return notes[family];
}
