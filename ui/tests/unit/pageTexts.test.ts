import { afterEach, describe, expect, it, vi } from "vitest";
import de from "../../src/i18n/de.json";
import en from "../../src/i18n/en.json";
import { PAGE_SECTIONS, pageSections, pageTextsElement, readPageTexts } from "../../src/i18n/pageTexts";

function documentWith(body: string): Document {
  return new DOMParser().parseFromString(`<!doctype html><html><head>${body}</head><body><div id="root"></div></body></html>`, "text/html");
}

afterEach(() => vi.restoreAllMocks());

describe("texts carried in the document", () => {
  it("come back whole, with markup in a text left as text", () => {
    const tricky = { app: { name: "</script><script>alert(1)</script>", note: "<!-- a -->" } };
    const texts = { en: { ...pageSections(en), ...tricky }, de: pageSections(de) };
    const doc = documentWith(pageTextsElement(texts));
    expect(readPageTexts(doc)).toEqual(texts);
    expect(doc.querySelectorAll("script")).toHaveLength(1);
    expect(doc.getElementById("root")).not.toBeNull();
  });

  it("hold only the sections the page shows", () => {
    expect(Object.keys(pageSections(en))).toEqual([...PAGE_SECTIONS]);
    expect(Object.keys(en).filter((s) => !(PAGE_SECTIONS as readonly string[]).includes(s)).length).toBeGreaterThan(0);
  });

  it.each([
    ["no element", ""],
    ["unreadable data", '<script type="application/json" id="voxlane-texts">{"en":</script>'],
    ["one language missing", '<script type="application/json" id="voxlane-texts">{"en":{}}</script>'],
  ])("leave the page with keys for texts and an error on the console when there is %s", (_, body) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(readPageTexts(documentWith(body))).toEqual({ en: {}, de: {} });
    expect(error).toHaveBeenCalledWith("voxlane: the page's texts are missing");
  });
});
