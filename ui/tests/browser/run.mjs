// Browser tests of the built page in Debian's Chromium: the page from ui/dist
// under the program's content security policy, the fake back end where the
// desktop shell's user script would be. Screenshots of each view, light and
// dark, go to the folder given as the first argument.
import { readdirSync } from "node:fs";
import { stat } from "node:fs/promises";
import { join } from "node:path";
import { dist, expect, fixture, runMain, settingsWithDoneOnboarding, shots, startChromium } from "./chromium.mjs";

async function main() {
  const { open, test, report, finish } = await startChromium({ failOnHttpErrors: true });
  const fakeDo = (page, fn, arg) => page.evaluate(fn, arg);

  await test("the status view follows scripted status-changed events", async () => {
    const { page, done } = await open();
    await page.getByText("Ready", { exact: true }).waitFor();
    const recording = await fixture("status-recording.json");
    await fakeDo(page, (s) => window.__VOXLANE_FAKE__.setStatus(s), recording);
    await page.getByText("Listening…").waitFor();
    await fakeDo(page, () => window.__VOXLANE_FAKE__.pushLevel(-30.5));
    await page.waitForFunction(() => document.querySelector(".meter i")?.style.width === "50%");
    const text = await page.locator(".level").textContent();
    expect(text === "-30 dBFS", `level text ${text}`);
    const attention = await fixture("status-attention.json");
    await fakeDo(page, (s) => window.__VOXLANE_FAKE__.setStatus(s), attention);
    await page.getByText("No sound from the microphone.").waitFor();
    expect((await page.locator(".meter").count()) === 0, "the meter gives way to the fix button");
    const dot = await page.locator(".sdot").evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(dot === "rgb(197, 58, 54)", `the dot takes the danger colour, got ${dot}`);
    await done();
  });

  await test("a setting is saved, and rolled back on a scripted refusal", async () => {
    const { page, done } = await open();
    await page.getByRole("button", { name: "Appearance" }).click();
    await page.getByRole("radio", { name: "Dark" }).click();
    await page.waitForFunction(() => document.documentElement.dataset.mode === "dark");
    const refusal = (await fixture("errors.json")).settingsNotSaved;
    await fakeDo(page, (e) => window.__VOXLANE_FAKE__.failNext("set_settings", e), refusal);
    await page.getByRole("radio", { name: "Light" }).click();
    await page.getByRole("alert").filter({ hasText: "The settings could not be saved." }).waitFor();
    const state = await page.evaluate(() => ({
      mode: document.documentElement.dataset.mode,
      checked: document.querySelector('[role="radio"][aria-checked="true"]')?.textContent,
      saves: window.__VOXLANE_FAKE__.callsOf("set_settings").map((a) => a.config.ui.theme),
    }));
    expect(JSON.stringify(state) === JSON.stringify({ mode: "dark", checked: "Dark", saves: ["dark", "light"] }), JSON.stringify(state));
    await done();
  });

  await test("the shortcut recorder captures a combination, the Super key included", async () => {
    const { page, done } = await open();
    await page.getByRole("button", { name: "General" }).click();
    await page.getByRole("button", { name: "Record new shortcut" }).click();
    await page.getByText("Press the new shortcut…", { exact: false }).waitFor();
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyA");
    await page.keyboard.up("Shift");
    await page.getByText("A needs a modifier such as Ctrl, Alt or Super.").waitFor();
    await page.keyboard.down("Meta");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyD");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Meta");
    await page.getByRole("img", { name: "Shift Super D" }).waitFor();
    const calls = await page.evaluate(() => ({
      checks: window.__VOXLANE_FAKE__.callsOf("check_shortcut"),
      hotkey: window.__VOXLANE_FAKE__.state.settings.config.dictation.hotkey,
      suspended: window.__VOXLANE_FAKE__.state.suspended,
    }));
    expect(calls.checks.length === 1 && calls.checks[0].shortcut === "Shift+Super+D", JSON.stringify(calls));
    expect(calls.hotkey === "Shift+Super+D" && calls.suspended === false, JSON.stringify(calls));
    await page.getByRole("button", { name: "Record shortcut" }).click();
    await page.getByText("Press the new shortcut…", { exact: false }).waitFor();
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    await page.keyboard.press("KeyV");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    await page.getByRole("img", { name: "Ctrl Alt V" }).waitFor();
    await done();
  });

  await test("dark mode follows prefers-color-scheme", async () => {
    const { page, done } = await open({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.mode === "dark");
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(bg === "rgb(31, 31, 34)", `dark background, got ${bg}`);
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.dataset.mode === "light");
    const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(light === "rgb(246, 246, 247)", `light background, got ${light}`);
    await done();
  });

  await test("German texts appear with a German locale", async () => {
    const { page, done } = await open({ locale: "de-DE", options: { state: { status: await fixture("status-last.json") } } });
    await page.getByText("Bereit", { exact: true }).waitFor();
    const lang = await page.evaluate(() => document.documentElement.lang);
    expect(lang === "de", `lang ${lang}`);
    await page.getByText("4,2 s Audio · 3,7 s Sprache · 0,81 s Transkription (RTF 0,19) · eingefügt in 38 ms").waitFor();
    await page.getByRole("button", { name: "Allgemein" }).click();
    await page.getByRole("heading", { name: "Allgemein" }).waitFor();
    await page.getByText("0,9 s").waitFor();
    await page.screenshot({ path: join(shots, "general-de-light.png") });
    await page.getByRole("button", { name: "Status" }).click();
    await page.screenshot({ path: join(shots, "status-de-light.png") });
    await done();
  });

  await test("first render and the level meter at 20 Hz", async () => {
    const { page, done } = await open({ options: { state: { status: await fixture("status-recording.json") } } });
    const loads = [];
    for (let i = 0; i < 7; i++) {
      await page.reload();
      await page.waitForSelector("#status-line");
      loads.push(
        await page.evaluate(() => {
          const nav = performance.getEntriesByType("navigation")[0];
          return { ...window.__probe, arrived: nav.responseEnd, loaded: nav.domContentLoadedEventEnd };
        }),
      );
    }
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const afterLoad = median(loads.map((l) => l.status - l.loaded));
    const frameAfterLoad = median(loads.map((l) => l.frame - l.loaded));
    const scriptTime = median(loads.map((l) => l.loaded - l.arrived));
    const meter = await page.evaluate(async () => {
      const fill = document.querySelector(".meter i");
      const updates = [];
      new MutationObserver(() => updates.push(performance.now())).observe(fill, { attributes: true, attributeFilter: ["style"] });
      const frames = [];
      let running = true;
      const frame = (t) => {
        frames.push(t);
        if (running) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      let i = 0;
      await new Promise((resolve) => {
        const timer = setInterval(() => {
          window.__VOXLANE_FAKE__.pushLevel(i % 2 === 0 ? -40 : -20);
          if (++i === 40) {
            clearInterval(timer);
            setTimeout(resolve, 100);
          }
        }, 50);
      });
      running = false;
      const gaps = frames.slice(1).map((t, k) => t - frames[k]);
      const interval = gaps.length ? gaps.slice().sort((a, b) => a - b)[Math.floor(gaps.length / 2)] : 0;
      const dropped = gaps.filter((g) => g > interval * 1.5).length;
      return { pushed: i, updates: updates.length, frames: frames.length, medianFrameMs: interval, dropped, longestFrameMs: Math.max(...gaps) };
    });
    const r = (v) => Math.round(v * 10) / 10;
    const { loadavg } = await import("node:os");
    report.push(
      `first render (median of ${loads.length} loads, load average ${loadavg()[0].toFixed(1)}): frame ${r(frameAfterLoad)} ms and status view ${r(afterLoad)} ms after DOMContentLoaded; fetching and running the script took ${r(scriptTime)} ms`,
      `level meter: ${meter.pushed} messages at 20 Hz, ${meter.updates} meter redraws, ${meter.frames} animation frames (median ${r(meter.medianFrameMs)} ms), ${meter.dropped} dropped, longest frame ${r(meter.longestFrameMs)} ms`,
    );
    expect(meter.updates === meter.pushed, `every level message redraws the meter: ${JSON.stringify(meter)}`);
    await done();
  });

  await test("screenshots of each view, light and dark", async () => {
    for (const colorScheme of ["light", "dark"]) {
      const status = await fixture("status-last.json");
      status.dictation = { state: "recording", mode: "toggle" };
      const settings = await settingsWithDoneOnboarding();
      settings.config.audio.inputDevice = "pulse:alsa_input.usb-Blue_Microphones_Yeti-00.analog-stereo";
      settings.config.dictation.pasteLastHotkey = "Ctrl+Alt+V";
      settings.config.dictation.vocabulary = "voxlane, PostgreSQL, Kubernetes";
      const { page, done } = await open({ colorScheme, options: { state: { status, settings } } });
      await page.getByText("Listening…").waitFor();
      await fakeDo(page, () => window.__VOXLANE_FAKE__.pushLevel(-18.2));
      await page.waitForFunction(() => document.querySelector(".meter i")?.style.width !== "0%");
      await page.screenshot({ path: join(shots, `status-${colorScheme}.png`) });
      for (const [button, file] of [["History", "history"], ["General", "general"], ["Speech", "speech"], ["History & privacy", "privacy"], ["Appearance", "appearance"], ["Changelog", "changelog"]]) {
        await page.getByRole("button", { name: button, exact: true }).click();
        await page.getByRole("heading", { level: 2, name: button }).waitFor();
        if (file === "speech") await page.getByRole("list", { name: "Models" }).waitFor();
        if (file === "general") await page.locator("#microphone option").nth(2).waitFor({ state: "attached" });
        await page.screenshot({ path: join(shots, `${file}-${colorScheme}.png`) });
      }
      await page.getByRole("button", { name: "Speech" }).click();
      await page.getByRole("list", { name: "Models" }).waitFor();
      await page.screenshot({ path: join(shots, `speech-full-${colorScheme}.png`), fullPage: true });
      await page.evaluate(() => (document.querySelector(".content").style.overflow = "visible"));
      await page.setViewportSize({ width: 720, height: 1500 });
      await page.screenshot({ path: join(shots, `speech-long-${colorScheme}.png`) });
      await done();
    }
  });

  await finish(async () => {
    const js = (await stat(join(dist, "assets"))).isDirectory()
      ? readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js"))
      : [];
    for (const f of js) report.push(`script bundle ${f}: ${(await stat(join(dist, "assets", f))).size} bytes`);
  });
}

runMain(main);
