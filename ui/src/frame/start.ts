// What the page can show before it has asked the program anything. The
// program writes the interface language in force and the saved theme on the
// document's root element as it serves the document (`lang`, `data-theme`,
// `data-mode`), so the first frame is already in the user's language and
// colours; the built document alone says only `lang="en"`.
import { isInShell } from "../ipc/bridge";
import type { Theme } from "../ipc/types";

export type Lang = "en" | "de";

export interface PageStart {
  lang: Lang;
  theme: Theme;
}

const THEMES: readonly Theme[] = ["system", "light", "dark"];

/** The web view's own language, which follows the same locale as the
 * program's: the stand-in wherever the program cannot say. */
export function webViewLanguage(): Lang {
  return typeof navigator !== "undefined" && navigator.language?.toLowerCase().startsWith("de") ? "de" : "en";
}

/** The language and theme to start in: the program's where it wrote them,
 * else the web view's language inside the shell, and English with the
 * system's appearance in a plain browser. */
export function pageStart(root: HTMLElement = document.documentElement): PageStart {
  const theme = root.dataset.theme as Theme | undefined;
  const given = theme !== undefined && THEMES.includes(theme);
  const lang = root.lang === "de" || root.lang === "en" ? root.lang : undefined;
  if (given && lang) return { lang, theme };
  return { lang: isInShell() ? webViewLanguage() : "en", theme: given ? theme : "system" };
}
