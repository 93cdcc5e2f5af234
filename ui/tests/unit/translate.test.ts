import { describe, expect, it, vi } from "vitest";
import { Translator } from "../../src/i18n/translate";

function translator(lng = "en") {
  const i18n = new Translator();
  void i18n.init({
    lng,
    fallbackLng: "en",
    supportedLngs: ["en", "de"],
    resources: {
      en: { translation: { a: { greet: "Hello {{name}}", only: "English only", two: "{{x}} and {{y}}" } } },
      de: { translation: { a: { greet: "Hallo {{name}}", two: "{{x}} und {{y}}" } } },
    },
  });
  return i18n;
}

describe("the translation layer", () => {
  it.each([
    ["a text of the language", "de", "a.greet", { name: "Ada" }, "Hallo Ada"],
    ["the fallback language's text when the language lacks it", "de", "a.only", undefined, "English only"],
    ["the key itself when no language has it", "de", "a.missing", undefined, "a.missing"],
    ["the key of a section, which is no text", "en", "a", undefined, "a"],
    ["a placeholder without its value as written", "en", "a.greet", {}, "Hello {{name}}"],
    ["an undefined value as nothing", "en", "a.greet", { name: undefined }, "Hello "],
    ["a value as it is, without escaping", "en", "a.greet", { name: "<b>&amp;" }, "Hello <b>&amp;"],
    ["a value that holds a placeholder, not filled again", "en", "a.two", { x: "{{y}}", y: 2 }, "{{y}} and 2"],
    ["a language asked for by the call", "en", "a.greet", { name: "Ada", lng: "de" }, "Hallo Ada"],
  ])("gives %s", (_, lng, key, options, expected) => {
    expect(translator(lng).t(key, options as never)).toBe(expected);
  });

  it.each([
    ["de-AT", "de"],
    ["DE", "de"],
    ["en_GB", "en"],
    ["fr", "en"],
  ])("takes %s as %s", (asked, taken) => {
    const i18n = translator();
    void i18n.changeLanguage(asked);
    expect(i18n.language).toBe(taken);
  });

  it("tells its listeners of each change once, and keeps one text function per language", () => {
    const i18n = translator();
    const changed = vi.fn();
    i18n.on("languageChanged", changed);
    const en = i18n.getFixedT("en");
    void i18n.changeLanguage("de");
    void i18n.changeLanguage("de-DE");
    expect(changed.mock.calls).toEqual([["de"]]);
    expect(i18n.getFixedT("en")).toBe(en);
    expect(en("a.greet", { name: "Ada" })).toBe("Hello Ada");
    i18n.off("languageChanged", changed);
    void i18n.changeLanguage("en");
    expect(changed).toHaveBeenCalledTimes(1);
  });
});
