import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import de from "../../src/i18n/de.json";
import en from "../../src/i18n/en.json";

type Tree = { [k: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): [string, string][] {
  return Object.entries(tree).flatMap(([k, v]) => (typeof v === "string" ? [[prefix + k, v] as [string, string]] : flatten(v, `${prefix}${k}.`)));
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

const enFlat = flatten(en as Tree);
const deFlat = flatten(de as Tree);
const enKeys = new Set(enFlat.map(([k]) => k));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

describe("text resources", () => {
  it("hold 438 keys in each language, in the same order and nesting", () => {
    expect(enFlat).toHaveLength(438);
    expect(deFlat.map(([k]) => k)).toEqual(enFlat.map(([k]) => k));
  });

  it("keep every placeholder of the English text in the German one", () => {
    const differing = enFlat.filter(([, v], i) => placeholders(v).join() !== placeholders(deFlat[i][1]).join()).map(([k]) => k);
    expect(differing).toEqual([]);
  });

  it("translate every text but the 24 that read the same in both", () => {
    const same = enFlat.filter(([, v], i) => v === deFlat[i][1]).map(([k]) => k);
    expect(same).toHaveLength(24);
    expect(same).toContain("status.levelValue");
  });

  it("say what an access is for, so that one this system does not need reads without contradiction", () => {
    for (const texts of [en, de] as unknown as { status: Record<string, string> }[]) {
      for (const id of ["microphone", "accessibility"]) {
        expect(`${texts.status[`${id}Why`]} — ${texts.status.notNeeded}`).not.toMatch(/need.*need|nötig.*nötig/i);
      }
    }
  });

  it("name no macOS thing", () => {
    const all = [...enFlat, ...deFlat].map(([k, v]) => `${k}: ${v}`);
    expect(all.filter((t) => /Mac\b|macOS|Keychain|System Settings|⌘|Option\b|Command\b/.test(t))).toEqual([]);
  });

  it("start the appended passphrase sentence with a blank", () => {
    expect((en as Tree & { privacy: Record<string, string> }).privacy.decryptPassphrase.startsWith(" ")).toBe(true);
    expect((de as Tree & { privacy: Record<string, string> }).privacy.decryptPassphrase.startsWith(" ")).toBe(true);
  });

  it("hold every key that the source names", () => {
    const root = join(__dirname, "../../src");
    const used = new Set<string>();
    const patterns: RegExp[] = [];
    for (const file of sources(root)) {
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(/["'`]((?:app|tray|nav|general|speech|privacy|appearance|settings|status|shortcut|paste|history|help|errors|plist|onboarding)\.[A-Za-z.]+)["'`]/g)) {
        used.add(m[1]);
      }
      // keys built at run time: a literal prefix and a template part
      for (const m of text.matchAll(/`((?:nav|status|appearance|errors|speech|help|onboarding|privacy)\.[A-Za-z.]*)\$\{[^}]+\}([A-Za-z]*)`/g)) {
        patterns.push(new RegExp(`^${m[1].replace(".", "\\.")}[A-Za-z]+${m[2]}$`));
      }
    }
    expect([...used].filter((k) => !enKeys.has(k))).toEqual([]);
    expect(used.size).toBeGreaterThan(100);
    for (const p of patterns) expect(enFlat.some(([k]) => p.test(k)), String(p)).toBe(true);
  });

  it("hold the keys that the page builds at run time", () => {
    const built = [
      ...["status", "history", "settings", "general", "speech", "privacy", "appearance", "help", "changelog"].map((p) => `nav.${p}`),
      ...["granted", "denied", "notDetermined", "restricted", "notNeeded", "microphone", "accessibility", "model"].map((s) => `status.${s}`),
      ...["microphone", "accessibility", "model"].map((s) => `status.${s}Why`),
      ...["system", "light", "dark"].map((t) => `appearance.${t}`),
      ...["set", "change", "remove"].flatMap((a) => [`privacy.${a}Title`, `privacy.${a}Done`]),
      ...["De", "En", "Auto"].map((l) => `speech.language${l}`),
      ...["welcome", "microphone", "accessibility", "model", "hotkey", "try"].map((s) => `onboarding.${s}`),
      ...["added", "changed", "deprecated", "removed", "fixed", "security"].map((c) => `help.category.${c}`),
    ];
    expect(built.filter((k) => !enKeys.has(k))).toEqual([]);
  });

  it("hold one error text for each of the 45 kinds, the page's own two and four that say more about a kind", () => {
    const kinds = enFlat.filter(([k]) => k.startsWith("errors.")).map(([k]) => k.slice(7));
    expect(kinds).toHaveLength(51);
    expect(kinds).toEqual(
      expect.arrayContaining([
        "internal", "notAnswering", "microphoneLostNothingPasted", "historyDiskFull", "historyOpening", "engineDamaged",
      ]),
    );
  });
});
