import { describe, expect, it } from "vitest";
import { comboWords } from "../../src/controls/keyNames";
import { errorText } from "../../src/ipc/errorText";
import { i18next } from "../../src/i18n/setup";

describe("key names in the interface language", () => {
  it.each([
    ["en", "Ctrl+Alt+Space", "Ctrl+Alt+Space"],
    ["de", "Ctrl+Alt+Space", "Strg+Alt+Leertaste"],
    ["de", "Shift+Super+D", "Umschalt+Super+D"],
    ["de", "Ctrl + PageDown", "Strg+Bild↓"],
    ["de", "Alt+F5", "Alt+F5"],
    // A name the page does not know stays as it came.
    ["de", "Ctrl+Hyper", "Strg+Hyper"],
  ])("%s: %s reads %s", (lng, combo, words) => {
    expect(comboWords(i18next.getFixedT(lng), combo)).toBe(words);
  });

  it("names the keys of a refused shortcut in the sentence, and leaves other params alone", () => {
    const t = i18next.getFixedT("de");
    expect(errorText(t, { messageKey: "errors.shortcutInUse", params: { shortcut: "Ctrl+Shift+Space" } })).toBe(
      "Strg+Umschalt+Leertaste wird von einer anderen App verwendet.",
    );
    expect(errorText(t, { messageKey: "errors.modelNoSpace", params: { needed: "Space", available: "1" } })).toContain("Space MB");
  });

  // Each parameter is read before it fills a text: a text that would show a
  // placeholder, an object or a group of texts gives the generic one.
  it.each([
    ["a missing parameter", "errors.modelNoSpace", { needed: "12" }],
    ["a parameter that is an object", "errors.shortcutInUse", { shortcut: { keys: ["Ctrl"] } }],
    ["a parameter that is a list", "errors.modelBusy", { model: ["small"] }],
    ["no parameters at all", "errors.modelActive", null],
    ["a number too large to read", "errors.historyItemUnreadable", { id: 1e300 }],
    ["a key that names a group", "errors", {}],
    ["a key of a newer program", "errors.brandNew", {}],
    ["no key", "", {}],
  ])("%s gives the generic text in both languages", (_, messageKey, params) => {
    for (const lng of ["en", "de"]) {
      const t = i18next.getFixedT(lng);
      expect(errorText(t, { messageKey, params: params as Record<string, string> })).toBe(t("errors.internal"));
    }
  });

  it("fills a text from numbers and texts alike, and leaves a parameter the text does not need alone", () => {
    const t = i18next.getFixedT("en");
    expect(errorText(t, { messageKey: "errors.modelNoSpace", params: { needed: 12, available: "3", extra: { a: 1 } } as never })).toBe(
      "Not enough disk space: 12 MB needed, 3 MB free.",
    );
    expect(errorText(t, { messageKey: "errors.internal", params: { x: {} } as never })).toBe(t("errors.internal"));
  });
});
