// The fake back end built for a browser page, and the probe that watches the
// page from its first moment.
import { join } from "node:path";
import { build } from "vite";

export async function fakeBundle(uiRoot) {
  const out = await build({
    configFile: false,
    logLevel: "silent",
    root: uiRoot,
    build: {
      write: false,
      minify: false,
      lib: { entry: join(uiRoot, "testing/browser.ts"), formats: ["iife"], name: "VoxlaneFakeBackend", fileName: () => "fake.js" },
    },
  });
  const outputs = Array.isArray(out) ? out : [out];
  return outputs.flatMap((o) => o.output).find((c) => c.type === "chunk").code;
}

// Faults of the back end, per command, named in the page's address
// ("?fault=get_settings:error&fault=history_list:never") so that they hold
// from the first call, in Chromium and in WebKit alike; window.__faults can
// change them afterwards. The fake back end's bridge is wrapped as it is
// installed. Modes: "unreadable" (no JSON), "wrongShape", "error" (a failure
// of the command), "unknownKey" (a failure whose message this page has no
// text for), "slow" (the reply after 10 s) and "never".
export const SLOW_MS = 10_000;
export const FAULT_ERROR = { kind: "historyFailed", messageKey: "errors.historyFailed", params: {}, detail: "disk I/O error" };
const FAULTS = `
  window.__faults = Object.fromEntries(new URLSearchParams(location.search).getAll("fault").map((f) => f.split(":")));
  (() => {
    const wrong = {
      get_settings: { config: null, notice: null, persistent: true },
      get_status: { dictation: { state: "dozing" }, checks: null },
      history_state: "locked",
      history_list: { entries: null, next: null },
      list_models: null,
      list_input_devices: { devices: [] },
      app_stamp: { version: 12 },
      system_language: "de",
    };
    let bridge;
    Object.defineProperty(window, "__VOXLANE__", {
      configurable: true,
      get: () => bridge,
      set: (b) => {
        const invoke = b.invoke;
        b.invoke = (name, args) => {
          switch (window.__faults[name]) {
            case "unreadable": return Promise.resolve('{"rows": [');
            case "wrongShape": return Promise.resolve(JSON.stringify(wrong[name] ?? 42));
            case "error": return Promise.reject(JSON.stringify(${JSON.stringify(FAULT_ERROR)}));
            case "unknownKey": return Promise.reject(JSON.stringify({ kind: "brandNew", messageKey: "errors.brandNew", params: {}, detail: "x" }));
            case "slow": return new Promise((r) => setTimeout(r, ${SLOW_MS})).then(() => invoke(name, args));
            case "never": return new Promise(() => {});
            default: return invoke(name, args);
          }
        };
        bridge = b;
      },
    });
  })();
`;

// Violations of the content security policy, when the frame and the
// status view first appear, and what the first drawn page said and in which
// colours (its text, the root's language and mode), read as the frame that
// first shows it is drawn (the page's stylesheet may still be on its way
// when the first content is inserted); and the faults above.
export const PROBE = FAULTS + `
  window.__probe = { violations: [], frame: undefined, status: undefined, first: undefined };
  document.addEventListener("securitypolicyviolation", (e) => window.__probe.violations.push(e.violatedDirective + " " + e.blockedURI));
  let firstAsked = false;
  new MutationObserver(() => {
    const p = window.__probe;
    const root = document.getElementById("root");
    if (!firstAsked && root && root.childElementCount > 0) {
      firstAsked = true;
      requestAnimationFrame(() => {
        const html = document.documentElement;
        p.first = { text: root.innerText, lang: html.lang, mode: html.dataset.mode ?? null, background: getComputedStyle(document.body).backgroundColor };
      });
    }
    if (p.frame === undefined && document.querySelector(".frame")) p.frame = performance.now();
    if (p.status === undefined && document.querySelector("#status-line")) p.status = performance.now();
  }).observe(document, { childList: true, subtree: true });
`;
