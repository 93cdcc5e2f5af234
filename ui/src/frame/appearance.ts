import { i18next } from "../i18n/setup";
import type { SettingsPayload, SystemLanguage, Theme } from "../ipc/types";

type Lang = "en" | "de";

/** The interface language in force for a settings payload. */
export function languageOf(payload: SettingsPayload, system: SystemLanguage): Lang {
  const setting = payload.config.ui.language;
  return setting === "en" || setting === "de" ? setting : system.system;
}

export function applyLanguage(lang: Lang): void {
  document.documentElement.lang = lang;
  if (i18next.language !== lang) void i18next.changeLanguage(lang);
}

const DARK_QUERY = "(prefers-color-scheme: dark)";
let stopFollowing: (() => void) | undefined;

/** Writes the theme and its resolved mode on the root element; "system"
 * keeps following the desktop's preference while it is in force. */
export function applyTheme(theme: Theme): void {
  stopFollowing?.();
  stopFollowing = undefined;
  const root = document.documentElement;
  const query = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : undefined;
  const write = () => {
    const mode = theme === "system" ? (query?.matches ? "dark" : "light") : theme;
    root.dataset.theme = theme;
    root.dataset.mode = mode;
  };
  write();
  if (theme === "system" && query) {
    query.addEventListener("change", write);
    stopFollowing = () => query.removeEventListener("change", write);
  }
}
