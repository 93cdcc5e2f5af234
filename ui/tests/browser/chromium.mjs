// What the Chromium browser tests share: the built page served under the
// program's content security policy, the fake back end where the desktop
// shell's user script would be, a page per test that fails on script errors
// and policy violations, and the ok / not ok report.
import { mkdir, readFile, stat } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { fakeBundle, PROBE } from "./fake.mjs";
import { serve } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const uiRoot = resolve(here, "../..");
export const dist = join(uiRoot, "dist");
export const shots = resolve(process.argv[2] ?? join(uiRoot, "../build/ui-screenshots"));
const CHROMIUM = process.env.VOXLANE_CHROMIUM ?? "/usr/bin/chromium";
const LAUNCH_FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--no-first-run", "--disable-sync",
];
const VIEWPORT = { width: 720, height: 520 };

export class Failure extends Error {}
export function expect(cond, message) {
  if (!cond) throw new Failure(message);
}

export const fixture = async (name) => JSON.parse(await readFile(join(uiRoot, "fixtures", name), "utf8"));

export const settingsWithDoneOnboarding = async () => {
  const s = await fixture("settings-default.json");
  s.config.ui.onboardingDone = true;
  return s;
};

/**
 * Starts the server and Chromium, or exits 77 (skip) when either the browser
 * or the built page is missing. `failOnHttpErrors` also fails a page on any
 * response of 400 or more.
 */
export async function startChromium({ failOnHttpErrors = false } = {}) {
  for (const [path, what] of [[CHROMIUM, "chromium"], [join(dist, "index.html"), "the built page (npm run build)"]]) {
    try {
      await stat(path);
    } catch {
      console.log(`SKIP: ${what} not found at ${path}`);
      process.exit(77);
    }
  }
  await mkdir(shots, { recursive: true });
  const fake = await fakeBundle(uiRoot);
  const server = await serve(dist);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: LAUNCH_FLAGS });
  const report = [];
  let failed = 0;

  async function open({ colorScheme = "light", locale = "en-US", options = {}, ready = ".frame", viewport = VIEWPORT } = {}) {
    const context = await browser.newContext({ viewport, colorScheme, locale, reducedMotion: "reduce" });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => {
      if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(m.text());
    });
    if (failOnHttpErrors) {
      page.on("response", (r) => {
        if (r.status() >= 400 && !r.url().endsWith("/favicon.ico")) errors.push(`${r.status()} ${r.url()}`);
      });
    }
    await page.addInitScript(PROBE);
    await page.addInitScript(`window.__VOXLANE_FAKE_OPTIONS__ = ${JSON.stringify(options)};\n${fake}`);
    await page.goto(server.url);
    await page.waitForSelector(ready);
    const done = async () => {
      const violations = await page.evaluate(() => window.__probe.violations);
      expect(violations.length === 0, `content security policy violations: ${violations.join(", ")}`);
      expect(errors.length === 0, `page errors: ${errors.join(" | ")}`);
      await context.close();
    };
    return { page, done };
  }

  async function test(name, body) {
    const started = Date.now();
    try {
      await body();
      console.log(`ok - ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}: ${e instanceof Failure ? e.message : e.stack}`);
    }
  }

  /** Closes the browser and server, prints the report and exits 1 on any failure. */
  async function finish(beforeReport = async () => {}) {
    await browser.close();
    await server.close();
    await beforeReport();
    for (const line of report) console.log(`# ${line}`);
    console.log(`# screenshots in ${shots}`);
    if (failed) {
      console.log(`${failed} browser test(s) failed`);
      process.exit(1);
    }
  }

  return { open, test, report, finish };
}

export function runMain(main) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
