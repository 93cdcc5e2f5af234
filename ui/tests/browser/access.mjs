// The page for every user, in Debian's Chromium: every view at the smallest
// window (600 × 420) and the default one (720 × 520), in English and German,
// checked for labels squeezed below their longest word, parts of a line on
// top of each other and controls outside the window; walked by keyboard; and
// run through axe-core. Screenshots of each view at both sizes and in both
// languages go to the folder given as the first argument.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import { expect, fixture, runMain, settingsWithDoneOnboarding, shots, startChromium } from "./chromium.mjs";

const SIZES = [
  { width: 600, height: 420 },
  { width: 720, height: 520 },
];
const LOCALES = ["en-US", "de-DE"];
const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Runs in the page: what a person would see as broken at this window size.
function layoutProblems() {
  const problems = [];
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
  const name = (e) => (e.getAttribute("aria-label") || e.textContent || e.tagName).trim().replace(/\s+/g, " ").slice(0, 40);
  // A label column narrower than its longest word pushes the word out of it.
  for (const lab of document.querySelectorAll(".lab")) {
    if (!shown(lab)) continue;
    if (lab.scrollWidth > lab.clientWidth + 1) problems.push(`label "${name(lab)}" is ${lab.clientWidth} px wide, its text needs ${lab.scrollWidth} px`);
  }
  // The parts of one line never cover each other.
  for (const line of document.querySelectorAll(".row, [class*='foot'], [class*='check']")) {
    const parts = [...line.children].filter((c) => shown(c) && getComputedStyle(c).position !== "absolute");
    for (let i = 0; i < parts.length; i++) {
      for (let j = i + 1; j < parts.length; j++) {
        const a = parts[i].getBoundingClientRect();
        const b = parts[j].getBoundingClientRect();
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > 1 && y > 1) problems.push(`"${name(parts[i])}" and "${name(parts[j])}" overlap by ${Math.round(x)} × ${Math.round(y)} px`);
      }
    }
  }
  // Every control stays inside the window's width.
  for (const c of document.querySelectorAll("button, input, select, textarea, a")) {
    if (!shown(c)) continue;
    const r = c.getBoundingClientRect();
    if (r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5)) problems.push(`"${name(c)}" reaches ${Math.round(r.left)}–${Math.round(r.right)} px in a ${innerWidth} px window`);
  }
  return problems;
}

async function axeCounts(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length, where: v.nodes.slice(0, 2).map((n) => n.target.join(" ")) }));
  });
}

async function statusState() {
  const status = await fixture("status-attention.json");
  status.last = (await fixture("status-last.json")).last;
  const models = await fixture("models.json");
  const active = models.rows.find((r) => r.id === "base");
  active.active = true;
  active.status = { state: "ready" };
  return { settings: await settingsWithDoneOnboarding(), status, models };
}

// A first start whose model step has a download to offer.
async function firstStart() {
  const settings = await fixture("settings-default.json");
  settings.config.dictation.model = "tiny-q5_1";
  const status = await fixture("status-idle.json");
  const models = await fixture("models.json");
  for (const r of models.rows) r.status = { state: "missing" };
  return { settings, status, models };
}

// A desktop unlike the X11 one of the fixtures: no tray, no sound settings
// program, a Wayland session whose portal has not allowed pasting yet, and no
// global shortcuts.
const OTHER_DESKTOP = {
  trayAvailable: false,
  soundSettings: false,
  session: "wayland",
  paste: { method: "remoteDesktop", ready: false },
  pasteLastHotkey: null,
};
const onOtherDesktop = (status, source = "none") => ({
  ...status,
  ...OTHER_DESKTOP,
  shortcuts: { ...status.shortcuts, source, triggers: { dictation: source === "portal" ? "Ctrl+Alt+D" : null, pasteLast: null } },
});

async function main() {
  const { open, test, report, finish } = await startChromium();
  const axeTotals = new Map();
  const problems = [];

  // One look at the current screen: the screenshot, the layout and axe.
  // axe's findings do not depend on the window size: it runs at the default one.
  const look = async (page, name, tag) => {
    await page.screenshot({ path: join(shots, `access-${name}-${tag}.png`) });
    for (const p of await page.evaluate(layoutProblems)) problems.push(`${name} ${tag}: ${p}`);
    if (page.viewportSize().width !== 720) return;
    for (const v of await axeCounts(page)) {
      const key = `${v.impact} ${v.id}`;
      axeTotals.set(key, (axeTotals.get(key) ?? 0) + v.nodes);
      if (v.impact === "serious" || v.impact === "critical" || v.id === "page-has-heading-one" || v.id === "landmark-one-main") {
        problems.push(`${name} ${tag}: axe ${v.impact} ${v.id} at ${v.where.join("; ")}`);
      }
    }
  };

  await test("every view fits 600 × 420 and 720 × 520 in English and German, and axe finds nothing serious", async () => {
    for (const locale of LOCALES) {
      for (const viewport of SIZES) {
        const tag = `${locale.slice(0, 2)}-${viewport.width}`;
        const { page, done } = await open({ locale, viewport, options: { state: await statusState() } });
        const nav = (n) => page.locator(".nav").nth(n).click();
        await page.locator("#status-line").waitFor();
        await look(page, "status", tag);
        await nav(1);
        await page.locator("li.history-hitem").nth(2).waitFor();
        await look(page, "history", tag);
        await nav(2);
        await page.locator("#microphone option").nth(1).waitFor({ state: "attached" });
        await look(page, "general", tag);
        await page.locator(".row").filter({ has: page.locator(".kc") }).first().getByRole("button").first().click();
        await page.locator(".recf").waitFor();
        await look(page, "general-recording", tag);
        await page.keyboard.press("Escape");
        await nav(3);
        await page.locator(".badge").first().waitFor();
        await look(page, "speech", tag);
        await nav(4);
        await page.locator(".sw").nth(2).waitFor();
        await look(page, "privacy", tag);
        await nav(5);
        await page.getByRole("radiogroup").waitFor();
        await look(page, "appearance", tag);
        await nav(6);
        await page.locator("article").first().waitFor();
        await look(page, "changelog", tag);
        await done();

        const first = await open({ locale, viewport, options: { state: await firstStart() }, ready: "nav ol" });
        await look(first.page, "onboarding-welcome", tag);
        const primary = first.page.getByRole("button", { name: locale === "de-DE" ? "Weiter" : "Continue", exact: true });
        for (const step of ["microphone", "accessibility", "model"]) {
          await primary.click();
          await first.page.locator(`nav ol li:nth-child(${["microphone", "accessibility", "model"].indexOf(step) + 2}) button[aria-current=step]`).waitFor();
        }
        await first.page.getByRole("list").last().getByRole("button").first().waitFor();
        await look(first.page, "onboarding-model", tag);
        await first.page.getByRole("listitem").filter({ hasText: "large-v3-turbo q5_0" }).getByRole("button").first().click();
        await first.page.evaluate(() => window.__VOXLANE_TESTING__.stepDownload(window.__VOXLANE_FAKE__, "large-v3-turbo-q5_0", 200_000_000));
        await first.page.locator("[role=progressbar], progress").first().waitFor();
        await look(first.page, "onboarding-download", tag);
        await first.done();
      }
    }
    const counts = [...axeTotals].sort().map(([k, n]) => `${k}: ${n}`).join(", ");
    report.push(`axe-core over ${LOCALES.length * 11} screens at 720 × 520, nodes per rule: ${counts || "none"}`);
    expect(problems.length === 0, `\n  ${problems.join("\n  ")}`);
  });

  await test("the views of a desktop without tray, sound settings or global shortcuts, on Wayland, fit both sizes in both languages", async () => {
    const found = [];
    for (const locale of LOCALES) {
      for (const viewport of SIZES) {
        const tag = `${locale.slice(0, 2)}-${viewport.width}`;
        const state = await statusState();
        state.status = onOtherDesktop(state.status);
        const { page, done } = await open({ locale, viewport, options: { state } });
        await page.locator("#status-line").waitFor();
        await look(page, "desktop-status", tag);
        await page.locator(".nav").nth(2).click();
        await page.locator("code").waitFor();
        await look(page, "desktop-general-none", tag);
        await page.evaluate((s) => window.__VOXLANE_FAKE__.setStatus(s), onOtherDesktop(state.status, "portal"));
        await page.locator("kbd", { hasText: "Ctrl+Alt+D" }).waitFor();
        await look(page, "desktop-general-portal", tag);
        await done();

        // A first start that stops at the denied microphone.
        const start = await firstStart();
        start.status = onOtherDesktop(start.status);
        start.status.checks.microphone = "denied";
        const first = await open({ locale, viewport, options: { state: start }, ready: "nav ol" });
        const primary = first.page.locator("button.btn.pri").last();
        const step = (n) => first.page.locator(`nav ol li:nth-child(${n}) button[aria-current=step]`).waitFor();
        await step(2);
        await look(first.page, "desktop-onboarding-microphone", tag);
        await first.page.evaluate(() => {
          const f = window.__VOXLANE_FAKE__;
          f.setStatus({ ...f.state.status, checks: { ...f.state.status.checks, microphone: "granted" } });
        });
        for (const n of [3, 4, 5, 6]) {
          await primary.click();
          await step(n);
          if (n === 3) await look(first.page, "desktop-onboarding-accessibility", tag);
          if (n === 5) await look(first.page, "desktop-onboarding-hotkey", tag);
          // The model the onboarding chose is there.
          if (n === 4) await first.page.evaluate(() => {
            const f = window.__VOXLANE_FAKE__;
            const models = structuredClone(f.state.models);
            for (const r of models.rows) {
              r.active = !r.own && r.id === f.state.settings.config.dictation.model;
              if (r.active) r.status = { state: "ready" };
            }
            f.setModels(models);
          });
        }
        await first.page.evaluate(() => {
          const f = window.__VOXLANE_FAKE__;
          f.setStatus({ ...f.state.status, last: { text: "Hallo.", latency: { audioMs: 900, speechMs: 700, decodeMs: 200, pasteMs: 20, rtf: 0.2 } } });
        });
        await first.page.locator("button.btn.pri:not([disabled])").last().click();
        await first.page.getByRole("switch").waitFor();
        await look(first.page, "desktop-onboarding-finish", tag);
        await first.done();
      }
    }
    found.push(...problems.splice(0));
    expect(found.length === 0, `\n  ${found.join("\n  ")}`);
  });

  await test("history actions take the keyboard focus, and closing a dialog gives it back", async () => {
    const { page, done } = await open();
    await page.locator(".nav").nth(1).click();
    await page.locator("li.history-hitem").nth(2).waitFor();
    await page.getByRole("searchbox").focus();
    await page.keyboard.press("Tab");
    const first = await page.evaluate(() => {
      const a = document.activeElement;
      const r = a.getBoundingClientRect();
      return { text: a.textContent, inRow: !!a.closest("li"), width: r.width, opacity: getComputedStyle(a.parentElement).opacity };
    });
    expect(first.text === "Copy" && first.inRow && first.width > 0 && first.opacity === "1", `Tab from the search field reaches ${JSON.stringify(first)}`);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect((await page.evaluate(() => document.activeElement.textContent)) === "Re-transcribe…", "the third Tab reaches Re-transcribe");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const back = await page.evaluate(() => document.activeElement.textContent);
    expect(back === "Re-transcribe…", `the focus returns to the row's button, not to ${JSON.stringify(back)}`);
    await done();
  });

  await test("a switched-on switch and the selected theme show the keyboard focus", async () => {
    const { page, done } = await open();
    await page.locator(".nav").nth(5).click();
    const ring = async (selector) => {
      await page.locator(selector).focus();
      // The focus ring shows for keyboard users: arrive by Tab.
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow);
      await page.evaluate(() => document.activeElement.blur());
      const resting = await page.evaluate((s) => getComputedStyle(document.querySelector(s)).boxShadow, selector);
      return { focused, resting };
    };
    await page.locator('[role=radio][aria-checked=true]').waitFor();
    const theme = await ring('[role=radio][aria-checked=true]');
    expect(theme.focused !== theme.resting, `the selected theme looks the same with the focus: ${JSON.stringify(theme)}`);
    await page.locator(".sw").click();
    await page.locator('.sw[aria-checked=true]').waitFor();
    const sw = await ring(".sw");
    expect(sw.focused !== sw.resting, `the switched-on switch looks the same with the focus: ${JSON.stringify(sw)}`);
    await done();
  });

  await test("Escape still closes the encryption dialog after a failed confirmation", async () => {
    const { page, done } = await open();
    await page.locator(".nav").nth(4).click();
    await page.evaluate(() => window.__VOXLANE_FAKE__.failNext("set_history_encryption", window.__VOXLANE_FIXTURES__.error("settingsNotSaved")));
    await page.locator(".sw").nth(2).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button").last().click();
    await dialog.getByRole("alert").waitFor();
    const inside = await page.evaluate(() => !!document.activeElement.closest("[role=dialog]"));
    expect(inside, "the focus stays in the dialog after the failure");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: 2000 });
    await done();
  });

  await test("onboarding step numbers are not painted as warnings", async () => {
    const { page, done } = await open({ options: { state: await firstStart() }, ready: "nav ol" });
    const colours = await page.evaluate(() => {
      const number = document.querySelector("nav ol li:nth-child(2) button span");
      const warn = getComputedStyle(document.documentElement).getPropertyValue("--warn").trim();
      const probe = document.createElement("span");
      probe.style.color = warn;
      document.body.append(probe);
      const warnRgb = getComputedStyle(probe).color;
      probe.remove();
      return { number: getComputedStyle(number).color, warn: warnRgb };
    });
    expect(colours.number !== colours.warn, `step number in the warning colour ${JSON.stringify(colours)}`);
    await done();
  });

  await finish();
}

runMain(main);
