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
});
