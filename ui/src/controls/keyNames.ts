import type { TFunction } from "i18next";

// The keys whose caps read differently from one language to the next (a
// German keyboard prints "Strg", "Umschalt", "Leertaste"). Letters, digits,
// Alt, Super, Tab and function keys read the same everywhere.
const NAMED = new Set([
  "Ctrl", "Shift", "Space", "Enter", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Escape", "CapsLock",
]);

/** A stored key name as the interface language calls the key. */
export function keyWord(t: TFunction, name: string): string {
  return NAMED.has(name) ? t(`shortcut.key${name}`) : name;
}

/** A stored combination ("Ctrl+Alt+Space") inside a sentence. */
export function comboWords(t: TFunction, combo: string): string {
  return combo.split("+").map((p) => keyWord(t, p.trim())).join("+");
}
