import type { SettingsPayload } from "../ipc/types";

export interface Sentence {
  key: string;
  params?: Record<string, string>;
}

/** The sentences of the notice above the settings pages, in order. */
export function noticeSentences(p: Pick<SettingsPayload, "notice" | "persistent">): Sentence[] {
  const out: Sentence[] = [];
  if (p.notice?.kind === "newerVersion") out.push({ key: "settings.noticeNewer" });
  if (p.notice?.kind === "unreadable") {
    out.push({ key: "settings.noticeUnreadable" });
    if (p.notice.setAside !== null) out.push({ key: "settings.noticeAside", params: { file: p.notice.setAside } });
  }
  if (!p.persistent && p.notice?.kind !== "newerVersion") out.push({ key: "settings.noticeNotSaved" });
  return out;
}
