// Benchmark of the page in WebKitGTK, the engine of our window: the page
// built with React and with Preact's compatibility layer, measured side by
// side in one run, turn about. Run on demand, on an X display:
//   xvfb-run -a node bench/page.mjs [rounds]
// It reports the script size, the frame's first render after
// DOMContentLoaded and the time from a page of 50 history items arriving to
// its 50 rows in the document, as medians.
import { mkdtemp, readdir, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { fakeBundle } from "../tests/browser/fake.mjs";
import { historyPageTime, missingWebKit, serveWithFake, sleep, startWebKit } from "../tests/browser/webdriver.mjs";

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const ROUNDS = Number(process.argv[2] ?? 15);
const RENDERERS = ["react", "preact"];

async function buildWith(renderer, outDir) {
  process.env.VOXLANE_UI_RENDERER = renderer;
  await build({ root: uiRoot, logLevel: "silent", build: { outDir, emptyOutDir: true } });
  const assets = join(outDir, "assets");
  const script = (await readdir(assets)).find((f) => f.endsWith(".js"));
  return (await stat(join(assets, script))).size;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const missing = await missingWebKit();
  if (missing) {
    console.log(`cannot run: ${missing}`);
    process.exit(2);
  }
  const work = await mkdtemp(join(tmpdir(), "voxlane-page-bench-"));
  const fake = await fakeBundle(uiRoot);
  const variants = {};
  for (const renderer of RENDERERS) {
    const dir = join(work, renderer);
    const bytes = await buildWith(renderer, dir);
    variants[renderer] = { bytes, server: await serveWithFake(dir, fake), frame: [], status: [], history: [] };
  }
  const browser = await startWebKit();
  const { run, until, go } = browser;
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const renderer of round % 2 ? [...RENDERERS].reverse() : RENDERERS) {
        const v = variants[renderer];
        await go(v.server.url);
        await until("return document.querySelector('#status-line')?.textContent === 'Ready'", "the status view");
        const t = await run(`const n = performance.getEntriesByType("navigation")[0];
          return { frame: window.__probe.frame - n.domContentLoadedEventEnd, status: window.__probe.status - n.domContentLoadedEventEnd };`);
        v.frame.push(t.frame);
        v.status.push(t.status);
        await run("window.__VOXLANE_FAKE__.history.fill(window.__VOXLANE_TESTING__.makeItems(50))");
        for (let i = 0; i < 3; i++) v.history.push(await historyPageTime(browser));
        await sleep(50);
      }
    }
  } finally {
    await browser.close();
    for (const v of Object.values(variants)) await v.server.close();
    await rm(work, { recursive: true, force: true });
  }
  const r1 = (x) => x.toFixed(1);
  const [base, next] = RENDERERS.map((r) => variants[r]);
  const gain = (a, b) => `${Math.round((1 - b / a) * 100)} %`;
  console.log(`WebKitGTK, ${ROUNDS} loads and ${ROUNDS * 3} history pages per build, turn about (medians):`);
  console.log("build    script bytes  frame after DOMContentLoaded  status view after DOMContentLoaded  50 history rows");
  for (const r of RENDERERS) {
    const v = variants[r];
    console.log(`${r.padEnd(8)} ${String(v.bytes).padStart(12)}  ${r1(median(v.frame)).padStart(25)} ms  ${r1(median(v.status)).padStart(31)} ms  ${r1(median(v.history)).padStart(12)} ms`);
  }
  console.log(`preact against react: script ${gain(base.bytes, next.bytes)} smaller, first render ${gain(median(base.frame), median(next.frame))} faster, history page ${gain(median(base.history), median(next.history))} faster`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
