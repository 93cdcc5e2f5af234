// WebKitGTK's MiniBrowser driven by WebKitWebDriver on the X display: the
// session, script runs, waits and screenshots that the WebKit test and the
// page benchmark share.
import { spawn } from "node:child_process";
import { mkdir, readFile, stat } from "node:fs/promises";
import { createServer } from "node:net";
import { join } from "node:path";
import { PROBE, fakeBundle } from "./fake.mjs";
import { serve } from "./server.mjs";

export const DRIVER = "/usr/bin/WebKitWebDriver";
export const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The reason WebKit cannot run here, or undefined. */
export async function missingWebKit() {
  if (!process.env.DISPLAY) return "no X display (run through scripts/test)";
  for (const [path, what] of [[DRIVER, "WebKitWebDriver"], [MINIBROWSER, "MiniBrowser"]]) {
    try {
      await stat(path);
    } catch {
      return `${what} not found at ${path}`;
    }
  }
  return undefined;
}

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

/** Starts the driver and one browser session at the given window size. */
export async function startWebKit({ width = 720, height = 520 } = {}) {
  const port = await freePort();
  // A group of its own: the browser and its helper processes go with the
  // driver, even when the session cannot be ended (they hold our output,
  // and ctest waits for it to close).
  const driver = spawn(DRIVER, [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"], detached: true });
  const killGroup = () => {
    try {
      process.kill(-driver.pid, "SIGKILL");
    } catch {
      // already gone
    }
  };
  process.once("exit", killGroup);
  const base = `http://127.0.0.1:${port}`;
  const wd = async (method, path, body) => {
    const r = await fetch(base + path, { method, headers: { "Content-Type": "application/json" }, body: body && JSON.stringify(body) });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  let session;
  const close = async () => {
    if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
    killGroup();
  };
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
  } catch (e) {
    await close();
    throw e;
  }
  const s = `/session/${session}`;
  await wd("POST", `${s}/window/rect`, { width, height }).catch(() => undefined);
  const run = (script, ...args) => wd("POST", `${s}/execute/sync`, { script, args });
  const until = async (script, what, tries = 100) => {
    for (let i = 0; i < tries; i++) {
      if (await run(script)) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const screenshot = async () => Buffer.from(await wd("GET", `${s}/screenshot`), "base64");
  const go = (url) => wd("POST", `${s}/url`, { url });
  return { wd, session: s, run, until, screenshot, go, close };
}

/** Serves a built page with the fake back end loaded first, where the
 * shell's user script would run: WebDriver has no init scripts. */
export async function serveWithFake(root, fake) {
  const html = (await readFile(join(root, "index.html"), "utf8")).replace("<head>", '<head>\n    <script src="/test-shell.js"></script>');
  return serve(root, { "/index.html": html, "/test-shell.js": `${PROBE}\n${fake}` });
}

/** From the release of a held page of history items to its rows in the
 * document, in ms: leaves the history view, holds the list, comes back. */
export async function historyPageTime({ run, until }, rows = 50) {
  await run("document.querySelectorAll('.nav')[0].click(); window.__VOXLANE_FAKE__.hold('history_list')");
  await run("document.querySelectorAll('.nav')[1].click()");
  await until("return window.__VOXLANE_FAKE__.held('history_list').length === 1", "the held history page");
  await run(`window.__rows = undefined;
    const observer = new MutationObserver(() => {
      if (document.querySelectorAll("li.history-hitem").length === ${rows}) {
        observer.disconnect();
        window.__rows = performance.now() - window.__released;
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    window.__released = performance.now();
    window.__VOXLANE_FAKE__.release("history_list");`);
  await until("return window.__rows !== undefined", `${rows} history rows`);
  return run("return window.__rows");
}

/** The built page served with the fake back end for a WebKit test; exits
 * with ctest's skip code where WebKit or the built page is missing. */
export async function serveForWebKit(uiRoot, dist, shots) {
  const skip = (why) => {
    console.log(`SKIP: ${why}`);
    process.exit(77);
  };
  const missing = await missingWebKit();
  if (missing) skip(missing);
  try {
    await stat(join(dist, "index.html"));
  } catch {
    skip("the built page not found");
  }
  await mkdir(shots, { recursive: true });
  return serveWithFake(dist, await fakeBundle(uiRoot));
}
