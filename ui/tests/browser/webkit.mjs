// Smoke test of the built page in WebKitGTK, the engine of our window:
// MiniBrowser driven by WebKitWebDriver on the X display of the test run.
// WebDriver has no init scripts, so the served page loads the fake back end
// from its own origin before the page's module, where the shell's user
// script would run.
import { spawn } from "node:child_process";
import { mkdir, readFile, stat, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { fakeBundle, PROBE } from "./fake.mjs";
import { serve } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "../..");
const dist = join(uiRoot, "dist");
const shots = resolve(process.argv[2] ?? join(uiRoot, "../build/ui-screenshots"));
const DRIVER = "/usr/bin/WebKitWebDriver";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  if (!process.env.DISPLAY) skip("no X display (run through scripts/test)");
  for (const [path, what] of [[DRIVER, "WebKitWebDriver"], [MINIBROWSER, "MiniBrowser"], [join(dist, "index.html"), "the built page"]]) {
    try {
      await stat(path);
    } catch {
      skip(`${what} not found at ${path}`);
    }
  }
  await mkdir(shots, { recursive: true });
  const html = (await readFile(join(dist, "index.html"), "utf8")).replace(
    "<head>",
    '<head>\n    <script src="/test-shell.js"></script>',
  );
  const server = await serve(dist, { "/index.html": html, "/test-shell.js": `${PROBE}\n${await fakeBundle(uiRoot)}` });
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  const wd = async (method, path, body) => {
    const r = await fetch(base + path, { method, headers: { "Content-Type": "application/json" }, body: body && JSON.stringify(body) });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  let session;
  let failed = false;
  try {
    for (let i = 0; ; i++) {
      try {
        if ((await wd("GET", "/status")).ready) break;
      } catch (e) {
        if (i > 100) throw e;
      }
      await sleep(100);
    }
    session = (
      await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
      })
    ).sessionId;
    const s = `/session/${session}`;
    await wd("POST", `${s}/window/rect`, { width: 720, height: 520 }).catch(() => undefined);
    const run = (script, ...args) => wd("POST", `${s}/execute/sync`, { script, args });
    const until = async (script, what) => {
      for (let i = 0; i < 100; i++) {
        if (await run(script)) return;
        await sleep(100);
      }
      throw new Error(`timed out waiting for ${what}`);
    };
    const shot = async (name) => writeFile(join(shots, name), Buffer.from(await wd("GET", `${s}/screenshot`), "base64"));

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
    for (let i = 0; i < 7; i++) {
      await run("document.querySelectorAll('.nav')[0].click(); window.__VOXLANE_FAKE__.hold('history_list')");
      await run("document.querySelectorAll('.nav')[1].click()");
      await until("return window.__VOXLANE_FAKE__.held('history_list').length === 1", "the held history page");
      await run(`window.__rows = undefined;
        const observer = new MutationObserver(() => {
          if (document.querySelectorAll("li.hitem").length === 50) {
            observer.disconnect();
            window.__rows = performance.now() - window.__released;
          }
        });
        observer.observe(document.body, { childList: true, subtree: true });
        window.__released = performance.now();
        window.__VOXLANE_FAKE__.release("history_list");`);
      await until("return window.__rows !== undefined", "50 history rows");
      pageTimes.push(await run("return window.__rows"));
    }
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
    if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
    driver.kill();
    await server.close();
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
