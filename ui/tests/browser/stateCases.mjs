// The window in the states a new user meets, run the same way in Chromium
// and in WebKitGTK through a small driver: a first start whose model list
// fails or never comes, a dictation that cannot start, the first frame in the
// user's language and colours, error texts with missing or odd parameters,
// a system language that never answers, numbers out of range, the notice of
// an unreadable settings file; and the width sweep of every view.
//
// A driver offers: load(query) (the page with the fake back end, its faults
// and options in the address), js(expression) (its value in the page),
// until(expression, what, ms), shot(name) and size(width, height).
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { FAULT_ERROR } from "./fake.mjs";

export const LANGS = ["en", "de"];

export async function texts(uiRoot) {
  const read = async (lang) => JSON.parse(await readFile(join(uiRoot, "src/i18n", `${lang}.json`), "utf8"));
  const all = { en: await read("en"), de: await read("de") };
  return (lang, key, params = {}) =>
    key.split(".").reduce((node, part) => node[part], all[lang]).replace(/\{\{(\w+)\}\}/g, (_, name) => params[name] ?? "");
}

const fixture = async (uiRoot, name) => JSON.parse(await readFile(join(uiRoot, "fixtures", name), "utf8"));

/** The address of a page: the system's language, faults, the fake's state,
 * and the start the program would write on the document. */
export function query({ lang, faults = [], state, start }) {
  const q = new URLSearchParams();
  q.set("system", lang);
  for (const f of faults) q.append("fault", f);
  if (state) q.set("options", JSON.stringify({ state }));
  if (start) q.set("start", start);
  return q.toString();
}

const q = JSON.stringify;
const BODY = "document.body.innerText";
const shows = (text) => `${BODY}.includes(${q(text)})`;
// Clicks the element with the text once it is there and enabled.
const click = (selector, text) =>
  `(() => { const b = [...document.querySelectorAll(${q(selector)})].find((e) => e.textContent.trim() === ${q(text)}); if (!b || b.disabled) return false; b.click(); return true; })()`;
const clickWhen = async (d, selector, text, what) => d.until(click(selector, text), what);

export async function stateCases(uiRoot) {
  const tx = await texts(uiRoot);
  const firstSettings = await fixture(uiRoot, "settings-default.json");
  // A first start with nothing set up yet: the onboarding opens at its welcome.
  firstSettings.config.dictation.model = "tiny-q5_1";
  const noModels = await fixture(uiRoot, "models.json");
  for (const r of noModels.rows) r.status = { state: "missing" };
  const fresh = { settings: firstSettings, models: noModels };
  const unreadable = await fixture(uiRoot, "settings-unreadable.json");
  const idle = await fixture(uiRoot, "status-idle.json");
  const last = await fixture(uiRoot, "status-last.json");
  const faultText = (lang) => tx(lang, FAULT_ERROR.messageKey);
  const toOnboardingModelStep = async (d, lang) => {
    for (let n = 0; n < 3; n++) {
      await d.until(`!document.querySelector("button.btn.pri:disabled")`, "Continue enabled");
      await clickWhen(d, "button.btn.pri", tx(lang, "onboarding.next"), "Continue");
    }
    await d.until(`document.getElementById("onb-title")?.textContent === ${q(tx(lang, "onboarding.modelTitle"))}`, "the model step");
  };

  return [
    {
      name: "a first start whose model list fails says so with a Retry that brings the steps",
      async run(d, lang) {
        await d.load(query({ lang, faults: ["list_models:error"], state: fresh }));
        await d.until(shows(tx(lang, "app.modelsFailed")), "the failed list's card");
        await d.until(shows(faultText(lang)) + ` && ${shows(tx(lang, "onboarding.title"))}`, "the failure's text under the heading");
        await d.shot(`state-onboarding-list-failed-${lang}`);
        await d.js(`(window.__faults = {}, true)`);
        await clickWhen(d, "[role=region] button", tx(lang, "app.retry"), "Retry");
        await d.until(`!!document.querySelector("nav ol button[aria-current=step]")`, "the first step after Retry");
      },
    },
    {
      name: "a first start whose model list never comes says that it is loading",
      async run(d, lang) {
        await d.load(query({ lang, faults: ["list_models:never"], state: fresh }));
        await d.until(`[...document.querySelectorAll("[role=status]")].some((e) => e.textContent === ${q(tx(lang, "app.loading"))})`, "Loading…");
        await d.shot(`state-onboarding-list-never-${lang}`);
      },
    },
    {
      name: "the model step tells a failed offer, with a Retry, and an empty list apart",
      async run(d, lang) {
        await d.load(query({ lang, faults: ["onboarding_models:error"], state: fresh }));
        await toOnboardingModelStep(d, lang);
        await d.until(shows(tx(lang, "app.modelsFailed")) + ` && ${shows(faultText(lang))}`, "the failed offer's card");
        const spinning = await d.js(`!!document.querySelector("main .spin")`);
        if (spinning) throw new Error("a spinner beside the failure");
        await d.shot(`state-onboarding-offer-failed-${lang}`);
        await d.js(`(window.__faults = {}, true)`);
        await clickWhen(d, "[role=region] button", tx(lang, "app.retry"), "Retry");
        await d.until(`document.querySelectorAll("ul.card .row.model").length > 0`, "the model rows after Retry");
        await d.load(query({ lang, state: { ...fresh, models: { rows: [] } } }));
        await toOnboardingModelStep(d, lang);
        await d.until(shows(tx(lang, "app.modelsNone")), "the empty list's text");
      },
    },
    {
      name: "an unreadable settings file is named in the onboarding it leads to",
      async run(d, lang) {
        await d.load(query({ lang, state: { settings: unreadable } }));
        await d.until(`!!document.querySelector("nav ol")`, "the onboarding");
        await d.until(shows(tx(lang, "settings.noticeUnreadable")), "the notice");
      },
    },
    {
      name: "a dictation that cannot start says why beside its button, which stays usable",
      async run(d, lang) {
        await d.load(query({ lang, faults: ["toggle_dictation:error"] }));
        await clickWhen(d, "button.btn.pri", `${tx(lang, "status.start")}${tx(lang, "status.stop")}`, "Start dictation");
        await d.until(
          `(() => { const b = document.querySelector(".card .row:not(.sline) button.btn.pri"); const row = b.closest(".row"); return !b.disabled && row.querySelector("[role=alert]")?.textContent === ${q(faultText(lang))}; })()`,
          "the failure in the button's row",
        );
        await d.shot(`state-toggle-failed-${lang}`);
        await d.js(`(window.__faults = { toggle_dictation: "never" }, true)`);
        await clickWhen(d, "button.btn.pri", `${tx(lang, "status.start")}${tx(lang, "status.stop")}`, "Start again");
        await d.until(`!document.querySelector(".card .row:not(.sline) button.btn.pri").disabled`, "the button usable while waiting");
        await d.js(`(window.__faults = {}, true)`);
        await clickWhen(d, "button.btn.pri", `${tx(lang, "status.start")}${tx(lang, "status.stop")}`, "a third try");
        await d.until(`window.__VOXLANE_FAKE__.callsOf("toggle_dictation").length === 1`, "the third try reaching the program");
      },
    },
    {
      name: "the first frame is in the language and theme the document names, even when every command fails",
      async run(d, lang) {
        const every = ["system_language", "get_settings", "get_status", "app_stamp", "list_models"].map((c) => `${c}:error`);
        for (const [faults, what] of [[every, "every command failing"], [["system_language:never", "get_settings:slow"], "slow answers"]]) {
          await d.load(query({ lang, faults, start: `${lang}.dark.dark` }));
          await d.until("window.__probe.first !== undefined", "the first frame");
          const first = await d.js("window.__probe.first");
          const nav = tx(lang, "nav.history");
          if (!first.text.includes(nav) || first.lang !== lang || first.mode !== "dark" || first.background !== "rgb(31, 31, 34)") {
            throw new Error(`${what}: the first frame was ${JSON.stringify(first)}`);
          }
          await d.until(`${shows(tx(lang, "nav.settings"))} && document.documentElement.dataset.mode === "dark"`, "the frame staying");
        }
        await d.shot(`state-first-frame-${lang}`);
      },
    },
    {
      name: "error texts whose parameters are missing or of the wrong kind show the generic text",
      async run(d, lang) {
        await d.load(query({ lang }));
        await clickWhen(d, ".nav", tx(lang, "nav.appearance"), "Appearance");
        const failures = [
          { kind: "modelNoSpace", messageKey: "errors.modelNoSpace", params: { needed: 12 }, detail: "" },
          { kind: "shortcutInUse", messageKey: "errors.shortcutInUse", params: { shortcut: { keys: ["Ctrl"] } }, detail: "" },
          { kind: "modelBusy", messageKey: "errors.modelBusy", params: null, detail: "" },
          { kind: "internal", messageKey: "errors", params: {}, detail: "" },
        ];
        for (const [i, failure] of failures.entries()) {
          await d.js(`(window.__VOXLANE_FAKE__.failNext("set_settings", ${q(failure)}), true)`);
          const theme = ["dark", "light", "dark", "light"][i];
          await clickWhen(d, "[role=radio]", tx(lang, `appearance.${theme}`), "a theme");
          await d.until(`[...document.querySelectorAll("[role=alert]")].some((e) => e.textContent === ${q(tx(lang, "errors.internal"))})`, `the generic text for ${failure.messageKey}`);
          const raw = await d.js(`/\\{\\{|\\[object|returned an object|errors\\./.test(${BODY})`);
          if (raw) throw new Error(`raw text for ${JSON.stringify(failure)}: ${await d.js(BODY)}`);
        }
        // A whole error still shows its own text.
        await d.js(`(window.__VOXLANE_FAKE__.failNext("set_settings", ${q({ kind: "modelNoSpace", messageKey: "errors.modelNoSpace", params: { needed: "12", available: 3 }, detail: "" })}), true)`);
        await clickWhen(d, "[role=radio]", tx(lang, "appearance.system"), "a theme");
        await d.until(shows(tx(lang, "errors.modelNoSpace", { needed: "12", available: "3" })), "the filled text");
      },
    },
    {
      name: "a system language that never answers holds no settings page",
      async run(d, lang) {
        await d.load(query({ lang, faults: ["system_language:never"], start: `${lang}.light.light` }));
        await clickWhen(d, ".nav", tx(lang, "nav.general"), "General");
        await d.until(`!!document.getElementById("microphone")`, "the general settings", 3000);
        if (!(await d.js(shows(tx(lang, "general.microphone"))))) throw new Error("not in the start's language");
      },
    },
    {
      name: "timings out of range are left out, the text stays; the status card keeps its height in every state",
      async run(d, lang) {
        const odd = structuredClone(last);
        odd.last.latency.pasteMs = -1;
        odd.last.latency.decodeMs = 1e300;
        await d.load(query({ lang, state: { status: odd } }));
        await d.until(shows(odd.last.text), "the last text");
        if (await d.js(`/-1 ms|\\d{12}/.test(${BODY})`)) throw new Error(`odd timings shown: ${await d.js(BODY)}`);
        const height = `Math.round(document.querySelector("section > .card").getBoundingClientRect().height)`;
        const heights = {};
        const states = {
          idle: idle.dictation,
          recording: { state: "recording", mode: "toggle" },
          error: { state: "error", error: { kind: "microphoneOff", messageKey: "errors.microphoneOff", params: {}, detail: "" } },
          errorLong: { state: "error", error: { kind: "transcriptionFailed", messageKey: "errors.transcriptionFailed", params: {}, detail: "" } },
        };
        for (const [name, dictation] of Object.entries(states)) {
          await d.js(`(window.__VOXLANE_FAKE__.setStatus({ ...window.__VOXLANE_FAKE__.state.status, dictation: ${q(dictation)} }), true)`);
          await d.until(`document.querySelector("#status-line b")?.textContent !== ${q(heights.__text ?? "")}`, name);
          heights.__text = await d.js(`document.querySelector("#status-line b").textContent`);
          heights[name] = await d.js(height);
          if (name === "errorLong") await d.shot(`state-status-error-${lang}`);
        }
        delete heights.__text;
        if (new Set(Object.values(heights)).size !== 1) throw new Error(`status card heights ${JSON.stringify(heights)}`);
      },
    },
    {
      name: "a re-transcription whose new text cannot be read offers no empty text to use",
      async run(d, lang) {
        await d.load(query({ lang }));
        await d.js(`(() => {
          const f = window.__VOXLANE_FAKE__;
          f.history.retranscribe = { endBeforeReply: true, auto: false, text: "neu", error: null };
          f.handle("history_revisions", (a) => (f.history.revisions.get(a.id) ?? []).map((r) => ({ ...r, text: null })));
          return true;
        })()`);
        await clickWhen(d, ".nav", tx(lang, "nav.history"), "History");
        await d.until(`document.querySelectorAll("li.history-hitem").length > 1`, "the history");
        await d.until(`(document.querySelectorAll("li.history-hitem")[1].querySelector("button:nth-of-type(3)") ? [...document.querySelectorAll("li.history-hitem")[1].querySelectorAll("button")].find((b) => b.textContent === ${q(tx(lang, "history.retranscribe"))})?.click() ?? false : false, true)`, "Re-transcribe…");
        await clickWhen(d, "[role=dialog] button.btn.pri", tx(lang, "history.rtTitle"), "the dialog's Re-transcribe");
        await d.until(`document.querySelector("[role=dialog]")?.innerText.includes(${q(tx(lang, "errors.internal"))})`, "the generic text in the dialog");
        const offered = await d.js(`[...document.querySelectorAll("[role=dialog] button")].some((b) => b.textContent === ${q(tx(lang, "history.useNew"))})`);
        if (offered) throw new Error("an unreadable new text is offered for use");
        await d.shot(`state-revision-unreadable-${lang}`);
      },
    },
    {
      name: "the hidden skip link leaves no shadow on the side bar",
      async run(d, lang) {
        await d.load(query({ lang }));
        const shadow = await d.js(`getComputedStyle(document.querySelector(".skip")).boxShadow`);
        if (shadow !== "none") throw new Error(`the hidden skip link casts ${shadow}`);
      },
    },
  ];
}

// Runs in the page: each description squeezed beside its control (narrower
// than its text wants and than a readable column), a search field too
// narrow for its placeholder, and controls outside the window.
export function squeezes(minColumn) {
  const found = [];
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
  const name = (e) => (e.getAttribute("aria-label") || e.textContent || e.tagName).trim().replace(/\s+/g, " ").slice(0, 40);
  for (const lab of document.querySelectorAll(".row > .lab")) {
    if (!shown(lab)) continue;
    const r = lab.getBoundingClientRect();
    const beside = [...lab.parentElement.children].some((c) => {
      if (c === lab || !shown(c) || getComputedStyle(c).position === "absolute") return false;
      const b = c.getBoundingClientRect();
      return b.width > 0 && Math.min(r.bottom, b.bottom) - Math.max(r.top, b.top) > 1;
    });
    if (!beside) continue;
    const style = lab.getAttribute("style");
    lab.style.flex = "none";
    lab.style.width = "max-content";
    const natural = lab.getBoundingClientRect().width;
    if (style === null) lab.removeAttribute("style");
    else lab.setAttribute("style", style);
    const need = Math.min(natural, minColumn);
    if (r.width + 0.5 < need) found.push({ what: `"${name(lab)}" is ${Math.round(r.width)} px beside its control (its text wants ${Math.round(natural)} px)`, ratio: r.width / need });
  }
  for (const input of document.querySelectorAll("input[placeholder]")) {
    if (!shown(input)) continue;
    const style = getComputedStyle(input);
    const canvas = document.createElement("canvas").getContext("2d");
    canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const need = canvas.measureText(input.placeholder).width;
    if (need > room + 0.5) found.push({ what: `the placeholder "${input.placeholder}" needs ${Math.round(need)} px of ${Math.round(room)} px`, ratio: room / need });
  }
  for (const c of document.querySelectorAll("button, input, select, textarea")) {
    if (!shown(c)) continue;
    const r = c.getBoundingClientRect();
    if (r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5)) found.push({ what: `"${name(c)}" reaches ${Math.round(r.right)} px in ${innerWidth} px`, ratio: 0 });
  }
  return found;
}

/** The widths of the sweep: 600 to 1,280 px in steps of 16 px. */
export const WIDTHS = Array.from({ length: 43 }, (_, i) => 600 + i * 16).concat([1280]);
export const MIN_COLUMN = 160;

/** The views of the sweep: each brought up in a page of the given language. */
export async function sweepScenes(uiRoot) {
  const tx = await texts(uiRoot);
  const settings = await fixture(uiRoot, "settings-default.json");
  const done = structuredClone(settings);
  done.config.ui.onboardingDone = true;
  const firstStatus = await fixture(uiRoot, "status-attention.json");
  firstStatus.checks.model = { state: "missing", name: "large-v3-turbo q5_0" };
  const models = await fixture(uiRoot, "models.json");
  const nav = (lang, id) => click(".nav", tx(lang, `nav.${id}`));
  return [
    { name: "status-first", state: { settings: done, status: firstStatus }, ready: () => `!!document.querySelector(".checks .row")` },
    { name: "history", state: { settings: done }, go: (lang) => nav(lang, "history"), ready: () => `!!document.querySelector("li.history-hitem")` },
    { name: "general", state: { settings: done }, go: (lang) => nav(lang, "general"), ready: () => `document.querySelectorAll("#microphone option").length > 1` },
    {
      name: "general-recording", state: { settings: done }, go: (lang) => nav(lang, "general"),
      then: () => `(document.querySelector(".row .kc")?.closest(".row").querySelector("button").click(), true)`,
      ready: () => `!!document.querySelector(".recf")`,
    },
    {
      name: "speech-download", state: { settings: done, models }, go: (lang) => nav(lang, "speech"),
      then: () => `(window.__VOXLANE_TESTING__.stepDownload(window.__VOXLANE_FAKE__, "large-v3-turbo-q5_0", 200000000), true)`,
      ready: () => `!!document.querySelector("[role=progressbar]")`,
    },
    { name: "privacy", state: { settings: done }, go: (lang) => nav(lang, "privacy"), ready: () => `document.querySelectorAll(".sw").length > 2` },
    { name: "onboarding", state: { settings }, ready: () => `!!document.querySelector("nav ol")` },
  ];
}
