// The states of tests/browser/stateCases.mjs in WebKitGTK, the engine of our
// window, in English and German, and the same width sweep as in Chromium.
import { writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { LANGS, MIN_COLUMN, query, squeezes, stateCases, sweepScenes, WIDTHS } from "./stateCases.mjs";
import { serveForWebKit, sleep, startWebKit } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "../..");
const dist = join(uiRoot, "dist");
const shots = resolve(process.argv[2] ?? join(uiRoot, "../build/ui-screenshots"));
const only = process.env.VOXLANE_TEST_ONLY;

function driverFor(browser, server) {
  const { run, go, wd, session } = browser;
  let offset = 0; // the window's width beyond its page's
  const d = {
    async load(q) {
      await go(`${server.url}?${q}`);
      await d.until(`!!document.querySelector("#root > *")`, "the page");
    },
    js: (expression) => run(`return (${expression});`),
    async until(expression, what, ms = 20_000) {
      const end = Date.now() + ms;
      for (;;) {
        if (await run(`try { return !!(${expression}); } catch (e) { return false; }`)) return;
        if (Date.now() > end) {
          const body = await run("return document.body.innerText.replace(/\\s+/g, ' ').slice(0, 300)").catch(() => "");
          throw new Error(`timed out waiting for ${what}; the page shows: ${body}`);
        }
        await sleep(50);
      }
    },
    shot: async (name) => writeFile(join(shots, `webkit-${name}.png`), await browser.screenshot()),
    // The window takes a new size a moment after it is asked to: the page's
    // width is read only once it has, and a wrong guess of the window's
    // frame is corrected and asked again.
    async size(width, height) {
      for (let tries = 1; ; tries++) {
        await wd("POST", `${session}/window/rect`, { width: width + offset, height });
        try {
          await d.until(`innerWidth === ${width}`, `a page ${width} px wide`, 3000);
          return;
        } catch (e) {
          if (tries === 4) throw e;
        }
        offset += width - (await run("return innerWidth"));
      }
    },
  };
  return d;
}

async function main() {
  const server = await serveForWebKit(uiRoot, dist, shots);
  let browser;
  let failed = 0;
  const result = (ok, name, why = "") => {
    if (!ok) failed++;
    console.log(`${ok ? "ok" : "not ok"} - WebKit: ${name}${why ? `: ${why}` : ""}`);
  };
  try {
    browser = await startWebKit();
    const d = driverFor(browser, server);
    for (const c of await stateCases(uiRoot)) {
      if (only && !c.name.includes(only)) continue;
      try {
        for (const lang of LANGS) {
          try {
            await c.run(d, lang);
          } catch (e) {
            throw new Error(`${lang}: ${e.message}`);
          }
        }
        result(true, c.name);
      } catch (e) {
        result(false, c.name, e.message);
      }
    }
    const sweep = "no description is squeezed beside its control at any width from 600 to 1,280 px";
    if (!only || sweep.includes(only)) {
      const problems = [];
      try {
        for (const lang of LANGS) {
          for (const scene of await sweepScenes(uiRoot)) {
            await d.size(1280, 520);
            await d.load(query({ lang, state: scene.state }));
            if (scene.go) await d.until(scene.go(lang), `${scene.name}: its page`);
            if (scene.then) await d.until(scene.then(lang), `${scene.name}: its action`);
            await d.until(scene.ready(lang), scene.name);
            let worst = { ratio: Infinity, width: 600 };
            for (const width of WIDTHS) {
              await d.size(width, 520);
              for (const s of await browser.run(`return (${squeezes})(${MIN_COLUMN})`)) {
                problems.push(`${scene.name} ${lang} ${width} px: ${s.what}`);
                if (s.ratio < worst.ratio) worst = { ratio: s.ratio, width };
              }
            }
            await d.size(worst.width, 520);
            await d.shot(`width-${scene.name}-${lang}-${worst.width}`);
          }
        }
        result(problems.length === 0, sweep, `\n  ${problems.slice(0, 40).join("\n  ")}`);
      } catch (e) {
        result(false, sweep, e.message);
      }
    }
  } catch (e) {
    result(false, "the WebKit session", e.message);
  } finally {
    await browser?.close();
    await server.close();
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
