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

// Violations of the content security policy, and when the frame and the
// status view first appear.
export const PROBE = `
  window.__probe = { violations: [], frame: undefined, status: undefined };
  document.addEventListener("securitypolicyviolation", (e) => window.__probe.violations.push(e.violatedDirective + " " + e.blockedURI));
  new MutationObserver(() => {
    const p = window.__probe;
    if (p.frame === undefined && document.querySelector(".frame")) p.frame = performance.now();
    if (p.status === undefined && document.querySelector("#status-line")) p.status = performance.now();
  }).observe(document, { childList: true, subtree: true });
`;
