// The page when the back end fails, in Chromium: per command a reply that is
// no JSON, of the wrong shape, a failure, a failure this page has no text
// for, a reply after 10 s, and none at all. What the user sees is asserted,
// each failure state is photographed in English and German, light and dark,
// and axe-core looks at each of them.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import { expect, runMain, shots, startChromium, uiRoot } from "./chromium.mjs";
import { FAULT_ERROR, SLOW_MS } from "./fake.mjs";

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TEXTS = {
  en: JSON.parse(await readFile(join(uiRoot, "src/i18n/en.json"), "utf8")),
  de: JSON.parse(await readFile(join(uiRoot, "src/i18n/de.json"), "utf8")),
};
const tx = (lang, key) => key.split(".").reduce((node, part) => node[part], TEXTS[lang]);
const LOCALE = { en: "en-US", de: "de-DE" };

// page, the command that fails, the title of its failure card, what shows once it answers
const CASES = [
  ["status", "get_status", "app.statusFailed", "#status-line"],
  ["general", "get_settings", "app.settingsFailed", "#microphone"],
  ["speech", "get_settings", "app.settingsFailed", "#vocabulary"],
  ["privacy", "get_settings", "app.settingsFailed", "[role=switch]"],
  ["appearance", "get_settings", "app.settingsFailed", "[role=radiogroup]"],
  ["history", "get_settings", "app.settingsFailed", "li.history-hitem"],
  ["history", "history_state", "app.historyFailed", "li.history-hitem"],
  ["history", "history_list", "app.historyFailed", "li.history-hitem"],
  ["speech", "list_models", "app.modelsFailed", "ul[aria-label] .row"],
];
// the text a failure card shows for each kind of fault
const SHOWN = { unreadable: "errors.internal", wrongShape: "errors.internal", error: FAULT_ERROR.messageKey, unknownKey: "errors.internal" };

async function axe(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => `${v.impact} ${v.id} at ${v.nodes.slice(0, 2).map((n) => n.target.join(" ")).join("; ")}`);
  });
}

async function main() {
  const { open, test, report, finish } = await startChromium();

  /** A page whose back end has the given faults from its first call. */
  async function faulty(faults, { lang = "en", colorScheme = "light", viewport } = {}) {
    const { page, done } = await open({ locale: LOCALE[lang], colorScheme, viewport });
    const go = async (more) => {
      const url = new URL(page.url());
      url.search = "";
      for (const f of more) url.searchParams.append("fault", f);
      await page.goto(url.href);
      await page.waitForSelector(".frame");
    };
    await go(faults);
    const show = async (pageId) => {
      await page.locator(".nav").filter({ hasText: tx(lang, `nav.${pageId}`) }).first().click();
      const heading = tx(lang, pageId === "status" ? "status.title" : `nav.${pageId}`);
      await page.getByRole("heading", { level: 2, name: heading, exact: true }).waitFor();
    };
    return { page, done, go, show };
  }

  await test("a failing read shows its text and a Retry that brings the data, on every page that needs it", async () => {
    for (const [pageId, command, title, healthy] of CASES) {
      const { page, done, go, show } = await faulty([]);
      for (const mode of Object.keys(SHOWN)) {
        const what = `${pageId} with ${command} ${mode}`;
        try {
          await go([`${command}:${mode}`]);
          await show(pageId);
          const card = page.getByRole("region", { name: tx("en", title) });
          await card.waitFor();
          const text = await card.textContent();
          expect(text.includes(tx("en", SHOWN[mode])), `${what}: ${text}`);
          expect(!text.includes("errors.") && !text.includes("undefined") && !text.includes("NaN"), `${what}: raw text ${text}`);
          if (command === "get_status") await page.getByRole("alert").filter({ hasText: tx("en", "app.notAnswering") }).waitFor();
          // Healed and retried in one go: the settings' own next try could
          // otherwise take the card away before the click.
          await page.evaluate((label) => {
            window.__faults = {};
            [...document.querySelectorAll("[role=region] button")].find((b) => b.textContent === label).click();
          }, tx("en", "app.retry"));
          await page.locator(healthy).first().waitFor();
          expect((await card.count()) === 0, `${what}: the failure stays after Retry`);
        } catch (e) {
          throw new Error(`${what}: ${e.message}`);
        }
      }
      await done();
    }
  });

  await test("each failure state in English and German, light and dark, with nothing for axe to find", async () => {
    const problems = [];
    for (const lang of ["en", "de"]) {
      for (const colorScheme of ["light", "dark"]) {
        for (const [pageId, command, title] of CASES) {
          const { page, done, show } = await faulty([`${command}:error`], { lang, colorScheme });
          await show(pageId);
          await page.getByRole("region", { name: tx(lang, title) }).waitFor();
          await page.screenshot({ path: join(shots, `failure-${pageId}-${command}-${lang}-${colorScheme}.png`) });
          for (const v of await axe(page)) problems.push(`${pageId} ${command} ${lang} ${colorScheme}: ${v}`);
          await done();
        }
      }
    }
    expect(problems.length === 0, problems.join("\n"));
  });

  await test("a slow list says that it is loading, with no count, until its page comes", async () => {
    for (const lang of ["en", "de"]) {
      const { page, done, show } = await faulty(["history_list:slow", "list_models:slow"], { lang });
      await show("history");
      const started = Date.now();
      await page.getByRole("status").filter({ hasText: tx(lang, "app.loading") }).waitFor();
      expect((await page.locator("p.history-count").count()) === 0, "a count while the list loads");
      await page.screenshot({ path: join(shots, `loading-history-${lang}.png`) });
      for (const v of await axe(page)) throw new Error(`axe while loading: ${v}`);
      await page.locator("li.history-hitem").first().waitFor({ timeout: SLOW_MS * 2 });
      expect(Date.now() - started > SLOW_MS / 2, "the rows came before the slow reply");
      const count = await page.locator("p.history-count").textContent();
      expect(/^3 (of|von) 3 /.test(count), `count ${count}`);
      await show("speech");
      await page.getByRole("status").filter({ hasText: tx(lang, "app.loading") }).waitFor();
      await page.screenshot({ path: join(shots, `loading-speech-${lang}.png`) });
      await page.getByRole("list", { name: tx(lang, "speech.models") }).waitFor({ timeout: SLOW_MS * 2 });
      await done();
    }
  });

  await test("a status that never comes says it is loading, then that the program is not answering", async () => {
    for (const lang of ["en", "de"]) {
      const { page, done } = await faulty(["get_status:never"], { lang });
      await page.getByRole("status").filter({ hasText: tx(lang, "app.loading") }).waitFor();
      await page.screenshot({ path: join(shots, `loading-status-${lang}.png`) });
      const card = page.getByRole("region", { name: tx(lang, "app.statusFailed") });
      await card.waitFor({ timeout: 15_000 });
      expect((await card.textContent()).includes(tx(lang, "errors.notAnswering")), "the time-out's text");
      await page.getByRole("alert").filter({ hasText: tx(lang, "app.notAnswering") }).waitFor();
      await page.screenshot({ path: join(shots, `failure-status-never-${lang}.png`) });
      for (const v of await axe(page)) throw new Error(`axe on the time-out: ${v}`);
      await done();
    }
  });

  await test("one bad field keeps its neighbours: the stamp, the microphone list, an unknown error", async () => {
    for (const lang of ["en", "de"]) {
      const { page, done, show } = await faulty(["app_stamp:wrongShape", "list_input_devices:wrongShape", "system_language:error"], { lang });
      const footer = await page.locator("nav").textContent();
      expect(footer.includes(tx(lang, "app.buildUnknown")) && !footer.includes("undefined"), `footer ${footer}`);
      await show("general");
      await page.locator(".err").filter({ hasText: tx(lang, "errors.internal") }).waitFor();
      for (const id of ["#pause", "#max-length", "#microphone"]) await page.locator(id).waitFor();
      await page.screenshot({ path: join(shots, `failure-general-devices-${lang}.png`) });
      for (const v of await axe(page)) throw new Error(`axe with a bad microphone list: ${v}`);
      await show("appearance");
      await page.evaluate(() => (window.__faults = { set_settings: "unknownKey" }));
      await page.getByRole("radio", { name: tx(lang, "appearance.dark") }).click();
      await page.getByRole("alert").filter({ hasText: tx(lang, "errors.internal") }).waitFor();
      await done();
    }
  });

  await test("settings that failed come as soon as a settings-changed event brings them", async () => {
    const { page, done, show } = await faulty(["get_settings:error"]);
    await show("general");
    await page.getByRole("region", { name: tx("en", "app.settingsFailed") }).waitFor();
    await page.evaluate(() => window.__VOXLANE_FAKE__.emit("settings-changed", window.__VOXLANE_FAKE__.state.settings));
    await page.locator("#microphone").waitFor();
    const reads = await page.evaluate(() => window.__VOXLANE_FAKE__.listenerCount("settings-changed"));
    expect(reads === 1, `settings-changed listeners: ${reads}`);
    await done();
  });

  report.push("failure states photographed into the screenshot folder as failure-*.png and loading-*.png");
  await finish();
}

runMain(main);
