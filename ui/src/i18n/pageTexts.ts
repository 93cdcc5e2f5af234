// The page's texts stand in its document as JSON data, not in its script:
// the browser parses data faster than code, and the script stays small.

/** Only the sections the page shows: the tray's and the file dialog's texts
 * stand in the same files, but the program draws those itself. */
export const PAGE_SECTIONS = [
  "app", "nav", "general", "speech", "privacy", "appearance", "settings",
  "status", "shortcut", "paste", "history", "help", "errors", "onboarding",
] as const;

export const PAGE_TEXTS_ID = "voxlane-texts";

export type Texts = Record<string, unknown>;
export type PageTexts = { en: Texts; de: Texts };

export function pageSections(all: Texts): Texts {
  return Object.fromEntries(PAGE_SECTIONS.map((section) => [section, all[section]]));
}

/** The data element for the document. "<" is escaped so that no text can
 * end the element or open a comment inside it. */
export function pageTextsElement(texts: PageTexts): string {
  const json = JSON.stringify(texts).replace(/</g, "\\u003c");
  return `<script type="application/json" id="${PAGE_TEXTS_ID}">${json}</script>`;
}

/** The texts the document carries; none when the element is missing or
 * unreadable, so that the page still shows (with keys for texts). */
export function readPageTexts(doc: Document): PageTexts {
  try {
    const parsed: unknown = JSON.parse(doc.getElementById(PAGE_TEXTS_ID)?.textContent ?? "");
    const texts = parsed as Partial<PageTexts>;
    if (typeof texts?.en === "object" && typeof texts?.de === "object" && texts.en && texts.de) return texts as PageTexts;
  } catch {
    // reported below
  }
  console.error("voxlane: the page's texts are missing");
  return { en: {}, de: {} };
}
