// The keyboard walk and the texts that name keys, in Debian's Chromium and in
// WebKitGTK (the engine of our window; skipped without an X display): where
// the focus lands after a history row is deleted and at the onboarding's
// model step, the skip link, the theme as one radio group, the Undo by
// Ctrl+Z and a toast that stays while it holds the focus, "Saving…" for a
// slow save, the status line's height through the dictation states, and the
// German key names and navigation labels. Screenshots go to the folder given
// as the first argument; axe-core runs on the new states in Chromium.
import { readFile, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import { dist, expect, fixture, runMain, settingsWithDoneOnboarding, shots, startChromium, uiRoot } from "./chromium.mjs";
import { fakeBundle, PROBE } from "./fake.mjs";
import { serve } from "./server.mjs";
import { missingWebKit, sleep, startWebKit } from "./webdriver.mjs";

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// WebDriver's codes of the keys the walk presses.
const WD_KEYS = { Tab: "\uE004", Enter: "\uE007", Shift: "\uE008", Control: "\uE009", ArrowLeft: "\uE012", ArrowRight: "\uE014" };

/** A page in either engine with the same few verbs: `js` runs a function
 * body in the page, `until` waits for one to return true, `press` types a
 * key with its modifiers ("Shift+Tab", "Control+z"). */
function chromiumEngine(open) {
  return {
    name: "chromium",
    async page({ state, width = 720, height = 520 }) {
      const { page, done } = await open({ viewport: { width, height }, options: { state }, ready: "#root > *" });
      const js = (body) => page.evaluate(`(() => { ${body} })()`);
      return {
        js,
        // Polled from outside: a waiting function in the page would need eval, which the policy forbids.
        until: async (body, what) => {
          for (let i = 0; i < 100; i++) {
            if (await js(body)) return;
            await sleep(100);
          }
          throw new Error(`timed out waiting for ${what}`);
        },
        press: (key) => page.keyboard.press(key),
        shot: (name) => page.screenshot({ path: join(shots, `keys-chromium-${name}.png`) }),
        axe: async () => {
          await page.evaluate(axeSource);
          return page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations.map((v) => `${v.id} at ${v.nodes[0].target.join(" ")}`));
        },
        done,
      };
    },
  };
}

async function webkitEngine(fake) {
  let browser = await startWebKit();
  const servers = [];
  return {
    name: "webkit",
    // WebKit's driver ends a session whose page crashed or hung (seen on a
    // loaded two-core machine): a new session may try the walk again.
    lost: (e) => /invalid session id/.test(String(e?.message ?? e)),
    restart: async () => {
      await browser.close();
      browser = await startWebKit();
    },
    async page({ state, width = 720, height = 520 }) {
      await browser.wd("POST", `${browser.session}/window/rect`, { width, height }).catch(() => undefined);
      // A server per page: a fresh origin, and the fake's state before the page's module.
      const html = (await readFile(join(dist, "index.html"), "utf8")).replace("<head>", '<head>\n    <script src="/test-shell.js"></script>');
      const shell = `${PROBE}\nwindow.__VOXLANE_FAKE_OPTIONS__ = ${JSON.stringify({ state })};\n${fake}`;
      const server = await serve(dist, { "/index.html": html, "/test-shell.js": shell });
      servers.push(server);
      await browser.go(server.url);
      const js = (body) => browser.run(body);
      await browser.until("return !!document.querySelector('#root > *')", "the page");
      return {
        js,
        until: (body, what) => browser.until(body, what),
        press: async (key) => {
          const parts = key.split("+").map((k) => WD_KEYS[k] ?? k);
          const actions = [...parts.map((value) => ({ type: "keyDown", value })), ...parts.reverse().map((value) => ({ type: "keyUp", value }))];
          await browser.wd("POST", `${browser.session}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
          await browser.wd("DELETE", `${browser.session}/actions`).catch(() => undefined);
        },
        // The window's picture lags the document by a frame or two.
        shot: async (name) => {
          await sleep(300);
          await writeFile(join(shots, `keys-webkit-${name}.png`), await browser.screenshot());
        },
        axe: async () => [],
        done: async () => {
          const violations = await js("return window.__probe.violations");
          expect(violations.length === 0, `content security policy violations: ${violations.join(", ")}`);
          await server.close();
        },
      };
    },
    close: async () => {
      await browser.close();
      for (const s of servers) await s.close().catch(() => undefined);
    },
  };
}

// What the focus is on, in words a failure message can show.
const FOCUS = `const a = document.activeElement;
  return a === document.body || !a ? "body" : a.tagName.toLowerCase() + (a.dataset.id ? "#" + a.dataset.id : "") + (a.id ? "#" + a.id : "") + " " + (a.getAttribute("aria-label") || a.textContent).trim().slice(0, 30);`;

const german = async () => {
  const s = await settingsWithDoneOnboarding();
  s.config.ui.language = "de";
  return s;
};

// A first start that offers a download at the model step, on a desktop without a tray.
async function firstStartWithoutTray() {
  const settings = await fixture("settings-default.json");
  settings.config.dictation.model = "tiny-q5_1";
  const status = { ...(await fixture("status-idle.json")), trayAvailable: false };
  const models = await fixture("models.json");
  for (const r of models.rows) r.status = { state: "missing" };
  return { settings, status, models };
}

const WALKS = [
  ["a history row deleted by keyboard hands the focus to the next row, Ctrl+Z brings it back, the toast stays while it has the focus", async (p) => {
    await p.js("document.querySelectorAll('.nav')[1].click()");
    await p.until("return document.querySelectorAll('li[data-id]').length >= 3", "the history rows");
    const ids = await p.js("return [...document.querySelectorAll('li[data-id]')].map((li) => li.dataset.id)");
    const deleteRow = (id) => p.js(`document.querySelector('li[data-id="${id}"] [data-action=remove]').focus()`).then(() => p.press("Enter"));
    const focusOn = (what) => p.until(`return document.activeElement?.matches(${JSON.stringify(what)})`, `the focus on ${what}`).catch(async (e) => {
      throw new Error(`${e.message}; it is on ${await p.js(FOCUS)}`);
    });
    const undo = "button[aria-keyshortcuts]";

    await deleteRow(ids[0]);
    await focusOn(`li[data-id="${ids[1]}"]`);
    await p.until(`return !!document.querySelector(${JSON.stringify(undo)}) && !document.querySelector('li[data-id="${ids[0]}"]')`, "the Undo toast");
    await p.shot("history-deleted");
    await p.press("Control+z");
    await focusOn(`li[data-id="${ids[0]}"]`);
    expect(!(await p.js(`return !!document.querySelector(${JSON.stringify(undo)})`)), "the toast is gone after Ctrl+Z");

    // Focused, the Undo toast outlives its 4.5 s; let go, it ends and the row is deleted.
    await deleteRow(ids[0]);
    await p.js(`document.querySelector(${JSON.stringify(undo)}).focus()`);
    await sleep(5500);
    const kept = await p.js(`return [!!document.querySelector(${JSON.stringify(undo)}), window.__VOXLANE_FAKE__.callsOf("history_delete").length]`);
    expect(kept[0] && kept[1] === 0, `after 5.5 s with the focus on Undo: toast ${kept[0]}, ${kept[1]} deletions sent`);
    await p.js(`document.querySelector('li[data-id="${ids[1]}"]').focus()`);
    await p.until(`return window.__VOXLANE_FAKE__.callsOf("history_delete").length === 1 && !document.querySelector(${JSON.stringify(undo)})`, "the deletion once the toast let go");

    // The last row hands the focus back to the one before it.
    const last = await p.js("return [...document.querySelectorAll('li[data-id]')].map((li) => li.dataset.id)");
    await deleteRow(last.at(-1));
    await focusOn(`li[data-id="${last.at(-2)}"]`);
    await p.shot("history-last-deleted");
  }],

  ["the skip link leads past the navigation to the page; the theme is one tab stop that the arrows move; a slow save says it is saving", async (p) => {
    await p.js("document.querySelectorAll('.nav')[1].click()");
    await p.until("return !!document.querySelector('input[type=search]')", "the history view");
    await p.js("document.activeElement.blur()");
    await p.press("Tab");
    const skip = await p.js("const a = document.activeElement; const r = a.getBoundingClientRect(); return [a.className, r.top >= 0 && r.bottom <= innerHeight && r.width > 0]");
    expect(skip[0] === "skip" && skip[1], `the first Tab reaches ${JSON.stringify(skip)}, not the shown skip link`);
    await p.shot("skip-link");
    await p.press("Enter");
    await p.press("Tab");
    const searched = await p.js("return document.activeElement.type");
    expect(searched === "search", `Tab after the skip link reaches ${await p.js(FOCUS)}, not the search field`);

    await p.js("document.querySelectorAll('.nav')[5].click()");
    await p.until("return !!document.querySelector('[role=radio][aria-checked=true]')", "the appearance view");
    await p.js("document.querySelector('[role=radio][aria-checked=true]').focus()");
    await p.press("Tab");
    expect((await p.js("return document.activeElement.id")) === "ui-language", `Tab from the chosen theme reaches ${await p.js(FOCUS)}`);
    await p.press("Shift+Tab");
    expect((await p.js("return document.activeElement.dataset.value")) === "system", `Shift+Tab goes back to ${await p.js(FOCUS)}`);
    const theme = (name) => `return window.__VOXLANE_FAKE__.state.settings.config.ui.theme === "${name}" && document.activeElement.dataset.value === "${name}" && document.activeElement.getAttribute("aria-checked") === "true"`;
    await p.press("ArrowRight");
    await p.until(theme("light"), "the light theme by ArrowRight");
    await p.press("ArrowLeft");
    await p.press("ArrowLeft");
    await p.until(theme("dark"), "the dark theme by ArrowLeft past the first");
    await p.until("return document.documentElement.dataset.mode === 'dark'", "the dark page");

    await p.js("window.__VOXLANE_FAKE__.hold('set_settings')");
    await p.press("ArrowRight");
    expect((await p.js("return document.querySelector('.saving').textContent")) === "", "Saving… shows at once");
    await p.until("return document.querySelector('.saving').textContent.includes('Saving…')", "Saving… for a save without an answer");
    await p.shot("saving");
    await p.js("window.__VOXLANE_FAKE__.release('set_settings')");
    await p.until("return document.querySelector('.saving').textContent === ''", "Saving… gone with the answer");
  }],

  ["at the onboarding's model step the focus stays in the page, and a desktop without a tray has Quit and says what closing does", async (p) => {
    await p.until("return !!document.querySelector('nav ol')", "the onboarding");
    for (const n of [2, 3, 4]) {
      await p.js("[...document.querySelectorAll('button.btn.pri')].at(-1).focus()");
      await p.press("Enter");
      await p.until(`return !!document.querySelector('nav ol li:nth-child(${n}) button[aria-current=step]')`, `step ${n}`);
      const focus = await p.js(FOCUS);
      expect(focus !== "body", `after Enter on Continue to step ${n} the focus is on the document's body`);
    }
    await p.until("return document.activeElement.id === 'onb-title' || !!document.activeElement.closest('main')", "the focus in the model step");
    const page = await p.js("return [document.querySelector('[role=note]')?.textContent ?? '', [...document.querySelectorAll('nav button')].some((b) => b.textContent === 'Quit voxlane')]");
    expect(page[0].includes("closing it quits voxlane") && page[1], `without a tray the onboarding shows ${JSON.stringify(page)}`);
    await p.press("Tab");
    expect((await p.js(FOCUS)) !== "body", "Tab from the model step's heading goes somewhere");
    await p.shot("onboarding-model");
  }, firstStartWithoutTray],

  ["German names the keys as its keyboards print them and gives each navigation label one line", async (p) => {
    await p.until("return document.querySelectorAll('kbd').length === 3", "the key caps");
    const caps = await p.js("return [...document.querySelectorAll('kbd')].map((k) => k.textContent).join(' ')");
    expect(caps === "Strg Alt Leertaste", `the key caps read ${caps}`);
    const sentence = await p.js("return document.querySelector('.kc').closest('[role=group]').getAttribute('aria-label')");
    expect(sentence.includes("Strg+Alt+Leertaste"), `the shortcut's sentence reads ${sentence}`);
    const labels = await p.js("return [...document.querySelectorAll('.nav span')].map((s) => s.textContent + ':' + s.getClientRects().length)");
    for (const l of labels) expect(l.endsWith(":1"), `the navigation label ${l.split(":")[0]} wraps`);
    expect(labels.some((l) => l.startsWith("Verlauf & Datenschutz")) && labels.some((l) => l.startsWith("Spracherkennung")), `the labels ${labels}`);
    await p.js("window.__VOXLANE_FAKE__.setStatus({ ...window.__VOXLANE_FAKE__.state.status, trayAvailable: false })");
    await p.js("document.querySelectorAll('.nav')[5].click()");
    await p.until("return !!document.querySelector('#ui-language')", "the appearance view");
    const texts = await p.js("return [document.querySelector('label[for=ui-language]').textContent, document.querySelector('.card').textContent]");
    expect(texts[0] === "Sprache der Oberfläche" && !texts[1].includes("Systembereich"), `the appearance view without a tray reads ${JSON.stringify(texts)}`);
    await p.shot("de-appearance-no-tray");
  }, async () => ({ settings: await german() })],
];

// The first card's height in each dictation state, at the smallest window.
async function statusHeights(p) {
  await p.until("return !!document.querySelector('#status-line')", "the status view");
  const heights = [];
  const states = [{ state: "idle" }, { state: "arming", mode: "toggle" }, { state: "recording", mode: "toggle" }, { state: "finalizing" }, { state: "pasting" }];
  for (const d of states) {
    await p.js(`const f = window.__VOXLANE_FAKE__; f.setStatus({ ...f.state.status, dictation: ${JSON.stringify(d)} })`);
    await p.until(`return window.__VOXLANE_FAKE__.state.status.dictation.state === "${d.state}"`, d.state);
    await sleep(100);
    heights.push(`${d.state} ${await p.js("return Math.round(document.querySelector('.card').getBoundingClientRect().height)")}`);
  }
  return heights;
}

async function main() {
  const { open, test, report, finish } = await startChromium();
  const engines = [chromiumEngine(open)];
  const missing = await missingWebKit();
  if (missing) report.push(`WebKit skipped: ${missing}`);
  else engines.push(await webkitEngine(await fakeBundle(uiRoot)));
  const axeFound = [];

  for (const engine of engines) {
    for (const [name, walk, state] of WALKS) {
      await test(`${engine.name}: ${name}`, async () => {
        for (let attempt = 0; ; attempt++) {
          try {
            const p = await engine.page({ state: state ? await state() : { settings: await settingsWithDoneOnboarding() } });
            try {
              await walk(p);
              for (const v of await p.axe()) axeFound.push(`${name}: ${v}`);
            } finally {
              await p.done();
            }
            return;
          } catch (e) {
            if (attempt > 0 || !engine.lost?.(e)) throw e;
            console.log(`# ${engine.name}: the page crashed or hung (${e.message}); a new session walks again`);
            await engine.restart();
          }
        }
      });
    }
    await test(`${engine.name}: the status line keeps its height through the dictation states, and no navigation label wraps, at 600 × 420`, async () => {
      for (const language of ["en", "de"]) {
        const settings = await settingsWithDoneOnboarding();
        settings.config.ui.language = language;
        const p = await engine.page({ state: { settings }, width: 600, height: 420 });
        try {
          const heights = await statusHeights(p);
          expect(new Set(heights.map((h) => h.split(" ")[1])).size === 1, `${language}: ${heights.join(", ")}`);
          const wrapped = await p.js("return [...document.querySelectorAll('.nav span')].filter((s) => s.getClientRects().length > 1).map((s) => s.textContent)");
          expect(wrapped.length === 0, `${language}: navigation labels wrap at 600 px: ${wrapped}`);
          await p.shot(`status-600-${language}`);
        } finally {
          await p.done();
        }
      }
    });
  }
  await test("axe-core finds nothing on the walks' last screens in Chromium", async () => {
    expect(axeFound.length === 0, axeFound.join("; "));
  });
  await finish(async () => {
    for (const e of engines) await e.close?.();
  });
}

runMain(main);
