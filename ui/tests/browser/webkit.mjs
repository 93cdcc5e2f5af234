// Smoke test of the built page in WebKitGTK, the engine of our window:
// MiniBrowser driven by WebKitWebDriver on the X display of the test run.
// WebDriver has no init scripts, so the served page loads the fake back end
// from its own origin before the page's module, where the shell's user
// script would run.
import { writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { historyPageTime, serveForWebKit, startWebKit } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "../..");
const dist = join(uiRoot, "dist");
const shots = resolve(process.argv[2] ?? join(uiRoot, "../build/ui-screenshots"));


async function main() {
  const server = await serveForWebKit(uiRoot, dist, shots);
  let browser;
  let failed = false;
  try {
    browser = await startWebKit();
    const { wd, session: s, run, until } = browser;
    const shot = async (name) => writeFile(join(shots, name), await browser.screenshot());

    await wd("POST", `${s}/url`, { url: server.url });
    await until("return document.querySelector('#status-line')?.textContent === 'Ready'", "the status view");
    const timing = await run(`const n = performance.getEntriesByType("navigation")[0];
      const first = (name) => window.__VOXLANE_FAKE__.calls.find((c) => c.name === name).at - n.domContentLoadedEventEnd;
      return { frame: window.__probe.frame - n.domContentLoadedEventEnd, status: window.__probe.status - n.domContentLoadedEventEnd, call: first("get_status"), hidden: document.visibilityState };`);
    await run("window.__VOXLANE_FAKE__.setStatus(window.__VOXLANE_FIXTURES__.status.recording())");
    await until("return document.querySelector('#status-line')?.textContent === 'Listening…'", "a status-changed event");
    await run("window.__VOXLANE_FAKE__.pushLevel(-30.5)");
    await until("return document.querySelector('.meter i')?.style.width === '50%'", "the level meter");
    await shot("webkit-status-light.png");

    await run("document.querySelectorAll('.nav')[5].click()");
    await until("return document.querySelector('h2')?.textContent === 'Appearance'", "the appearance view");
    await run("document.querySelector('[role=radio]:nth-child(3)').click()");
    await until("return document.documentElement.dataset.mode === 'dark'", "the dark theme");
    await shot("webkit-appearance-dark.png");
    await run("window.__VOXLANE_FAKE__.failNext('set_settings', window.__VOXLANE_FIXTURES__.error('settingsNotSaved'))");
    await run("document.querySelector('[role=radio]:nth-child(2)').click()");
    await until("return document.querySelector('[role=alert]')?.textContent === 'The settings could not be saved.'", "the refusal");
    const mode = await run("return document.documentElement.dataset.mode");
    if (mode !== "dark") throw new Error(`a refused theme was applied: ${mode}`);

    // The shortcut recorder with WebKitGTK's own key events: Super (the
    // WebDriver Meta key), Shift and D.
    await run("document.querySelectorAll('.nav')[2].click()");
    await until("return document.querySelector('h2')?.textContent === 'General'", "the general view");
    await run("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Record new shortcut').click()");
    await until("return !!document.querySelector('.recf')", "the recorder listening");
    const META = "\uE03D", SHIFT = "\uE008";
    await wd("POST", `${s}/actions`, {
      actions: [{ type: "key", id: "keyboard", actions: [
        { type: "keyDown", value: META }, { type: "keyDown", value: SHIFT }, { type: "keyDown", value: "d" },
        { type: "keyUp", value: "d" }, { type: "keyUp", value: SHIFT }, { type: "keyUp", value: META },
      ] }],
    });
    await wd("DELETE", `${s}/actions`).catch(() => undefined);
    await until("return window.__VOXLANE_FAKE__.state.settings.config.dictation.hotkey !== 'Ctrl+Alt+Space' || !!document.querySelector('[role=alert]')", "a recorded combination");
    const recorded = await run("return [window.__VOXLANE_FAKE__.state.settings.config.dictation.hotkey, document.querySelector('[role=alert]')?.textContent ?? null]");
    if (recorded[0] !== "Shift+Super+D") throw new Error(`recorded ${JSON.stringify(recorded)}`);
    await shot("webkit-general-light.png");


    // A page of 50 history items: from the reply's release to 50 rows in the document.
    await run("window.__VOXLANE_FAKE__.history.fill(window.__VOXLANE_TESTING__.makeItems(50))");
    const pageTimes = [];
    for (let i = 0; i < 7; i++) pageTimes.push(await historyPageTime(browser));
    await shot("webkit-history-dark.png");

    const violations = await run("return window.__probe.violations");
    if (violations.length) throw new Error(`content security policy violations: ${violations.join(", ")}`);
    console.log("ok - WebKit: status events, level meter, a saved and a refused setting, a shortcut with Super");
    console.log(`# WebKit first render: frame ${timing.frame.toFixed(1)} ms, status view ${timing.status.toFixed(1)} ms after DOMContentLoaded (get_status called at ${timing.call.toFixed(1)} ms, page ${timing.hidden})`);
    const sorted = pageTimes.slice().sort((a, b) => a - b);
    console.log(`# WebKit history page of 50: median ${sorted[3].toFixed(1)} ms, range ${sorted[0].toFixed(1)}–${sorted[6].toFixed(1)} ms over 7 runs`);
  } catch (e) {
    failed = true;
    console.log(`not ok - WebKit smoke: ${e.message}`);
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
