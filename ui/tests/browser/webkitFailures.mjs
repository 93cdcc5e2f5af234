// The page when the back end fails, in WebKitGTK, the engine of our window:
// per command a failure, a reply of the wrong shape and none at all, named
// in the page's address (tests/browser/fake.mjs). What the user sees is
// asserted and each state photographed.
import { readFile, writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { serveForWebKit, startWebKit } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "../..");
const dist = join(uiRoot, "dist");
const shots = resolve(process.argv[2] ?? join(uiRoot, "../build/ui-screenshots"));
const en = JSON.parse(await readFile(join(uiRoot, "src/i18n/en.json"), "utf8"));


// the text of a nav entry, the faults, what must show, the screenshot
const CASES = [
  ["Status", ["get_status:error"], [en.app.statusFailed, en.errors.historyFailed, en.app.notAnswering], "status-error"],
  ["General", ["get_settings:unreadable"], [en.app.settingsFailed, en.errors.internal], "general-unreadable"],
  ["History", ["history_list:never"], [en.app.loading], "history-never"],
  ["History", ["history_state:wrongShape"], [en.app.historyFailed, en.errors.internal], "history-state-wrong"],
  ["Speech", ["list_models:wrongShape"], [en.app.modelsFailed, en.errors.internal], "speech-models-null"],
  ["General", ["list_input_devices:error", "app_stamp:wrongShape"], [en.errors.historyFailed, en.general.pause, en.app.buildUnknown], "general-devices"],
];

async function main() {
  const server = await serveForWebKit(uiRoot, dist, shots);
  let browser;
  let failed = 0;
  try {
    browser = await startWebKit();
    const { run, until, go } = browser;
    const BODY = "document.body.innerText";
    for (const [nav, faults, shown, name] of CASES) {
      try {
        await go(`${server.url}?${faults.map((f) => `fault=${f}`).join("&")}`);
        await until("return !!document.querySelector('.frame')", "the frame");
        await run(`[...document.querySelectorAll('.nav')].find((b) => b.textContent === ${JSON.stringify(nav)}).click()`);
        for (const text of shown) await until(`return ${BODY}.includes(${JSON.stringify(text)})`, `"${text}"`);
        const body = await run(`return ${BODY}`);
        if (/undefined|NaN|errors\./.test(body)) throw new Error(`raw text on the page: ${body}`);
        await writeFile(join(shots, `webkit-failure-${name}.png`), await browser.screenshot());
        // a failure card's Retry brings the data once the back end answers
        const retry = await run("return !!document.querySelector('.card button.btn') && [...document.querySelectorAll('.card button')].some((b) => b.textContent === 'Try again')");
        if (retry && !faults.some((f) => f.startsWith("list_input_devices"))) {
          await run("window.__faults = {}; [...document.querySelectorAll('.card button')].find((b) => b.textContent === 'Try again').click()");
          await until(`return !${BODY}.includes(${JSON.stringify(shown[0])})`, "the data after Retry");
        }
        console.log(`ok - WebKit: ${nav} with ${faults.join(", ")}`);
      } catch (e) {
        failed++;
        console.log(`not ok - WebKit: ${nav} with ${faults.join(", ")}: ${e.message}`);
      }
    }
  } catch (e) {
    failed++;
    console.log(`not ok - WebKit failures: ${e.message}`);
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
