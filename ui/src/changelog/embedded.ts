import english from "./CHANGELOG.md?raw";
import german from "./CHANGELOG.de.md?raw";
import { parseChangelog, type Changelog } from "./parse";

const parsed = new Map<string, Changelog>();

/** The changelog built into the page, parsed once per language and kept. */
export function embeddedChangelog(language: string): Changelog {
  const lang = language.toLowerCase().startsWith("de") ? "de" : "en";
  let result = parsed.get(lang);
  if (!result) {
    result = parseChangelog(lang === "de" ? german : english);
    parsed.set(lang, result);
  }
  return result;
}
