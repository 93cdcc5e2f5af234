// The states of tests/browser/stateCases.mjs in Chromium, in English and
// German, and the width sweep: every view from 600 to 1,280 px in steps of
// 16 px in both languages, with a screenshot of each view at its worst width.
import { join } from "node:path";
import { expect, runMain, shots, startChromium, uiRoot } from "./chromium.mjs";
import { LANGS, MIN_COLUMN, query, squeezes, stateCases, sweepScenes, WIDTHS } from "./stateCases.mjs";

const LOCALE = { en: "en-US", de: "de-DE" };

function driverFor(page) {
  const base = new URL(page.url());
  return {
    async load(q) {
      base.search = q;
      await page.goto(base.href);
      await page.waitForSelector("#root > *");
    },
    js: (expression) => page.evaluate(`(${expression})`),
    // Polled from here, one evaluation at a time: a busy machine only waits longer.
    async until(expression, what, ms = 20_000) {
      const end = Date.now() + ms;
      let held = false;
      while (!held && Date.now() < end) {
        held = await page.evaluate(`(() => { try { return !!(${expression}); } catch { return false; } })()`).catch(() => false);
        if (!held) await new Promise((r) => setTimeout(r, 50));
      }
      if (!held) {
        const body = await page.evaluate(() => document.body.innerText.replace(/\s+/g, " ").slice(0, 300)).catch(() => "");
        throw new Error(`timed out waiting for ${what}; the page shows: ${body}`);
      }
    },
    shot: (name) => page.screenshot({ path: join(shots, `${name}.png`) }),
    size: (width, height) => page.setViewportSize({ width, height }),
  };
}

async function main() {
  const { open, test: run, report, finish } = await startChromium();
  // VOXLANE_TEST_ONLY=<part of a name> runs only the tests that name it.
  const only = process.env.VOXLANE_TEST_ONLY;
  const test = (name, body) => (only && !name.includes(only) ? undefined : run(name, body));

  for (const c of await stateCases(uiRoot)) {
    await test(`Chromium: ${c.name}`, async () => {
      for (const lang of LANGS) {
        const { page, done } = await open({ locale: LOCALE[lang], ready: "#root > *" });
        try {
          await c.run(driverFor(page), lang);
        } catch (e) {
          throw new Error(`${lang}: ${e.message}`);
        }
        await done();
      }
    });
  }

  await test("Chromium: no description is squeezed beside its control at any width from 600 to 1,280 px", async () => {
    const problems = [];
    for (const lang of LANGS) {
      for (const scene of await sweepScenes(uiRoot)) {
        const { page, done } = await open({ locale: LOCALE[lang], ready: "#root > *", viewport: { width: 1280, height: 520 } });
        const d = driverFor(page);
        await d.load(query({ lang, state: scene.state }));
        if (scene.go) await d.until(scene.go(lang), `${scene.name}: its page`);
        if (scene.then) await d.until(scene.then(lang), `${scene.name}: its action`);
        await d.until(scene.ready(lang), scene.name);
        let worst = { ratio: Infinity, width: 0 };
        for (const width of WIDTHS) {
          await d.size(width, 520);
          for (const s of await page.evaluate(squeezes, MIN_COLUMN)) {
            problems.push(`${scene.name} ${lang} ${width} px: ${s.what}`);
            if (s.ratio < worst.ratio) worst = { ratio: s.ratio, width };
          }
          if (worst.width === 0) {
            // The narrowest description beside a control, for the screenshot.
            const narrow = await page.evaluate(() => Math.min(...[...document.querySelectorAll(".row > .lab")].map((l) => l.getBoundingClientRect().width).filter((w) => w > 0)));
            if (narrow < (worst.narrow ?? Infinity)) worst = { ...worst, narrow, at: width };
          }
        }
        const at = worst.width || worst.at || 600;
        await d.size(at, 520);
        await d.shot(`width-${scene.name}-${lang}-${at}`);
        report.push(`${scene.name} ${lang}: worst width ${at} px${worst.width ? " (squeezed)" : `, narrowest description ${Math.round(worst.narrow ?? 0)} px`}`);
        await done();
      }
    }
    expect(problems.length === 0, `\n  ${problems.slice(0, 40).join("\n  ")}${problems.length > 40 ? `\n  … ${problems.length - 40} more` : ""}`);
  });

  await finish();
}

runMain(main);
