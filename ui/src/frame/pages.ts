import type { View } from "../ipc/types";

export type PageId = "status" | "history" | "general" | "speech" | "privacy" | "appearance" | "changelog";

export type NavEntry = { kind: "page"; id: PageId } | { kind: "group"; id: "settings" | "help"; pages: PageId[] };

/** The navigation column, top to bottom. */
export const NAVIGATION: NavEntry[] = [
  { kind: "page", id: "status" },
  { kind: "page", id: "history" },
  { kind: "group", id: "settings", pages: ["general", "speech", "privacy", "appearance"] },
  { kind: "group", id: "help", pages: ["changelog"] },
];

export const VIEW_PAGES: Record<View, PageId> = {
  settings: "general",
  models: "speech",
  changelog: "changelog",
};

export function pageOfView(view: View): PageId | undefined {
  return VIEW_PAGES[view];
}
