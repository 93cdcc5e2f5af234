// Browser tests of the history, privacy, re-transcription, onboarding and
// changelog views in Debian's Chromium: the built page under its content
// security policy with the fake back end, measurements of the history list,
// and screenshots of each view in both themes and both languages.
import { join } from "node:path";
import { expect, fixture, runMain, settingsWithDoneOnboarding, shots, startChromium } from "./chromium.mjs";

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const r1 = (v) => Math.round(v * 10) / 10;

// A first start: nothing allowed yet, the chosen model not downloaded.
async function freshSetup() {
  const settings = await fixture("settings-default.json");
  settings.config.dictation.model = "tiny-q5_1";
  const status = await fixture("status-idle.json");
  status.checks.microphone = "notDetermined";
  status.checks.accessibility = "notDetermined";
  const models = await fixture("models.json");
  for (const r of models.rows) {
    r.active = r.id === "tiny-q5_1";
    r.status = { state: "missing" };
  }
  return { settings, status, models };
}

// Changes the fake back end's status with a statement over `s` and emits it.
const statusSetter = (page) => (change) => page.evaluate((c) => {
  const f = window.__VOXLANE_FAKE__;
  const s = structuredClone(f.state.status);
  new Function("s", c)(s);
  f.setStatus(s);
}, change);

// Every onboarding step once, moved on by the page's own primary button so
// that the walk reads the same in each language.
async function onboardingShots({ page, done }, tag) {
  const setStatus = statusSetter(page);
  const shot = (name) => page.screenshot({ path: join(shots, `part2-onboarding-${name}-${tag}.png`) });
  const primary = page.locator(".onboarding-foot .btn.pri");
  const at = (step) => page.locator(`.onboarding-rail li:nth-child(${step}) button[aria-current=step]`).waitFor();
  await at(1);
  await shot("welcome");
  await primary.click();
  await at(2);
  await shot("microphone");
  await setStatus("s.checks.microphone = 'granted'");
  await primary.click();
  await at(3);
  await shot("accessibility");
  await setStatus("s.checks.accessibility = 'notNeeded'");
  await primary.click();
  await at(4);
  await page.locator(".onboarding-content li").filter({ hasText: "large-v3-turbo q5_0" }).locator("button").first().click();
  await page.evaluate(() => window.__VOXLANE_TESTING__.stepDownload(window.__VOXLANE_FAKE__, "large-v3-turbo-q5_0", 200_000_000));
  await page.locator(".onboarding-content progress, .onboarding-content [role=progressbar]").first().waitFor();
  await shot("model");
  await page.evaluate(() => window.__VOXLANE_TESTING__.stepDownload(window.__VOXLANE_FAKE__, "large-v3-turbo-q5_0", 1e12));
  await page.locator(".onboarding-foot .btn.pri:not([disabled])").waitFor();
  await primary.click();
  await at(5);
  await shot("hotkey");
  await primary.click();
  await at(6);
  // A take that gives no text first: said so, and Done finishes anyway.
  await setStatus("s.dictation = { state: 'recording', mode: 'toggle' }");
  await page.locator(".onboarding-content .spin").waitFor();
  await setStatus("s.dictation = { state: 'idle' }");
  await page.locator(".onboarding-foot .btn.pri:not([disabled])").waitFor();
  await shot("try-empty");
  await setStatus("s.dictation = { state: 'idle' }; s.last = { text: 'Hallo Welt.', latency: { audioMs: 1200, speechMs: 900, decodeMs: 300, pasteMs: 30, rtf: 0.25 } }");
  await page.locator(".onboarding-foot .btn.pri:not([disabled])").waitFor();
  await shot("try");
  await primary.click();
  await page.locator(".onboarding-rail button.onboarding-done").nth(5).waitFor();
  await shot("finish");
  await done();
}

async function main() {
  const { open, test, report, finish } = await startChromium();

  const fill = (page, n) => page.evaluate((k) => window.__VOXLANE_FAKE__.history.fill(window.__VOXLANE_TESTING__.makeItems(k)), n);
  const rows = (page) => page.locator("li.history-hitem").count();

  await test("pages through 120 history items and searches", async () => {
    const { page, done } = await open();
    await fill(page, 120);
    await page.getByRole("button", { name: "History", exact: true }).click();
    await page.getByText("50 of 120 transcriptions").waitFor();
    await page.getByRole("button", { name: "Show more" }).click();
    await page.getByText("100 of 120 transcriptions").waitFor();
    await page.getByRole("button", { name: "Show more" }).click();
    await page.getByText("120 of 120 transcriptions").waitFor();
    expect((await page.getByRole("button", { name: "Show more" }).count()) === 0, "no more pages after 120");
    expect((await rows(page)) === 120, "120 rows");
    const before = await page.evaluate(() => window.__VOXLANE_FAKE__.callsOf("history_list").length);
    await page.evaluate(() => window.__VOXLANE_FAKE__.history.changed());
    await page.waitForFunction((n) => window.__VOXLANE_FAKE__.callsOf("history_list").length === n + 3, before);
    // Typing fast: one request 150 ms after the last key, never one per key.
    const search = page.getByRole("searchbox", { name: "Search transcriptions" });
    await search.focus();
    const typedAt = await page.evaluate(() => {
      window.__typing = [];
      document.querySelector("input[type=search]").addEventListener("input", () => window.__typing.push(performance.now()));
      return window.__VOXLANE_FAKE__.callsOf("history_list").length;
    });
    await page.keyboard.type("number 7", { delay: 40 });
    // "Dictation number 7:" and 70 to 79.
    await page.getByText("11 of 120 transcriptions").waitFor();
    const search1 = await page.evaluate((n) => {
      const calls = window.__VOXLANE_FAKE__.callsOf("history_list").slice(n);
      const t = window.__typing;
      const pauses = t.slice(1).filter((x, i) => x - t[i] >= 150).length;
      return { calls: calls.map((c) => c.query), keys: t.length, pauses, longestGap: Math.max(...t.slice(1).map((x, i) => x - t[i])) };
    }, typedAt);
    // A busy machine may stretch a gap between keys past the debounce; only such a pause may send a request.
    expect(search1.calls.at(-1) === "number 7" && search1.calls.length <= 1 + search1.pauses, `search requests: ${JSON.stringify(search1)}`);
    const inputLag = await page.evaluate(async () => {
      // Time from a key event to the next frame while the list of results is shown.
      const input = document.querySelector("input[type=search]");
      const lags = [];
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        input.dispatchEvent(new InputEvent("beforeinput"));
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        setter.call(input, `number 7${i % 2 ? "" : " "}`);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(() => r()));
        lags.push(performance.now() - t0);
      }
      return lags;
    });
    report.push(`search: ${search1.keys} keystrokes 40 ms apart (longest gap ${r1(search1.longestGap)} ms) sent ${search1.calls.length} history_list (debounce 150 ms); a keystroke's input-to-next-frame time median ${r1(median(inputLag))} ms, longest ${r1(Math.max(...inputLag))} ms`);
    await search.fill("");
    await page.getByText("120 of 120 transcriptions").waitFor({ timeout: 5000 }).catch(() => undefined);
    await page.getByText("50 of 120 transcriptions").waitFor();
    await search.fill("nothing like this");
    await page.getByText("No transcription matches “nothing like this”.").waitFor();
    await done();
  });

  await test("renders a page of 50 history items (Performance API)", async () => {
    const { page, done } = await open();
    await fill(page, 50);
    const times = [];
    for (let i = 0; i < 9; i++) {
      await page.getByRole("button", { name: "Status", exact: true }).click();
      await page.evaluate(() => window.__VOXLANE_FAKE__.hold("history_list"));
      await page.getByRole("button", { name: "History", exact: true }).click();
      await page.waitForFunction(() => window.__VOXLANE_FAKE__.held("history_list").length === 1);
      times.push(
        await page.evaluate(
          () =>
            new Promise((resolve) => {
              const observer = new MutationObserver(() => {
                if (document.querySelectorAll("li.history-hitem").length === 50) {
                  observer.disconnect();
                  performance.mark("history-rows");
                  resolve(performance.measure("history-page", "history-release", "history-rows").duration);
                }
              });
              observer.observe(document.body, { childList: true, subtree: true });
              performance.mark("history-release");
              window.__VOXLANE_FAKE__.release("history_list");
            }),
        ),
      );
    }
    const { loadavg } = await import("node:os");
    report.push(`history page of 50: reply released to 50 rows in the document, median ${r1(median(times))} ms, range ${r1(Math.min(...times))}–${r1(Math.max(...times))} ms over ${times.length} runs (load average ${loadavg()[0].toFixed(1)})`);
    await done();
  });

  await test("locks, fails the passphrase until the countdown shows, and unlocks", async () => {
    const { page, done } = await open();
    await page.evaluate(() => {
      const h = window.__VOXLANE_FAKE__.history;
      h.passphrase = "correct horse";
      h.state.encryption = "on";
      h.state.passphrase = true;
      h.attemptsBeforeThrottle = 2;
      h.throttleSeconds = "3";
    });
    await page.getByRole("button", { name: "History", exact: true }).click();
    await page.getByRole("button", { name: "Lock" }).click();
    await page.getByRole("region", { name: "History is locked" }).waitFor();
    const field = page.getByRole("textbox", { name: "Passphrase" }).or(page.locator("input[type=password]"));
    for (const attempt of ["wrong one", "wrong two"]) {
      await field.fill(attempt);
      await field.press("Enter");
      await page.getByRole("alert").filter({ hasText: "Wrong passphrase." }).waitFor();
      expect((await field.inputValue()) === "", "the field is cleared once the passphrase is sent");
    }
    await field.fill("wrong three");
    await page.getByRole("button", { name: "Unlock" }).click();
    await page.getByText("Too many wrong passphrases. Try again in 3 s.").waitFor();
    expect(await page.getByRole("button", { name: "Unlock" }).isDisabled(), "unlock waits for the countdown");
    await page.screenshot({ path: join(shots, "history-locked-countdown.png") });
    await page.getByText("Too many wrong passphrases. Try again in 2 s.").waitFor();
    await page.getByText("Too many wrong passphrases. Try again in 1 s.").waitFor();
    await page.getByRole("alert").waitFor({ state: "detached", timeout: 3000 });
    await page.evaluate(() => (window.__VOXLANE_FAKE__.history.wrongAttempts = 0));
    await field.fill("correct horse");
    await page.getByRole("button", { name: "Unlock" }).click();
    await page.getByText("3 of 3 transcriptions").waitFor();
    await done();
  });

  await test("re-transcribes with the end event before the start's reply", async () => {
    const { page, done } = await open();
    await page.evaluate(() => {
      window.__VOXLANE_FAKE__.history.retranscribe = { endBeforeReply: true, auto: false, text: "Wir treffen uns um drei Uhr im großen Besprechungsraum.", error: null };
    });
    await page.getByRole("button", { name: "History", exact: true }).click();
    const row = page.locator("li.history-hitem").nth(1);
    await row.hover();
    await row.getByRole("button", { name: "Re-transcribe…" }).click();
    const dialog = page.getByRole("dialog", { name: "Re-transcribe" });
    await dialog.waitFor();
    await page.locator("#rt-model option").nth(1).waitFor({ state: "attached" });
    await page.screenshot({ path: join(shots, "retranscribe-choose.png") });
    await dialog.getByRole("button", { name: "Re-transcribe" }).click();
    await dialog.getByRole("group", { name: "New" }).waitFor();
    await page.screenshot({ path: join(shots, "retranscribe-compare.png") });
    await dialog.getByRole("button", { name: "Use new" }).click();
    await page.getByText("Text replaced").waitFor();
    await page.getByText("Wir treffen uns um drei Uhr im großen Besprechungsraum.").waitFor();
    const calls = await page.evaluate(() => ({
      begin: window.__VOXLANE_FAKE__.callsOf("begin_retranscribe"),
      use: window.__VOXLANE_FAKE__.callsOf("use_revision"),
      cancel: window.__VOXLANE_FAKE__.callsOf("cancel_retranscribe"),
    }));
    expect(calls.begin.length === 1 && calls.use[0].revision === 100 && calls.cancel.length === 0, JSON.stringify(calls));
    await done();
  });

  await test("walks the onboarding from the first step to done", async () => {
    const { page, done } = await open({ options: { state: await freshSetup() }, ready: ".onboarding-rail" });
    const setStatus = statusSetter(page);
    const next = page.getByRole("button", { name: "Continue" });
    await page.getByRole("heading", { name: "Dictate into any app" }).waitFor();
    await page.screenshot({ path: join(shots, "onboarding-welcome.png") });
    await next.click();
    await page.getByRole("button", { name: "Allow microphone" }).click();
    await page.getByText("Your system is asking you.", { exact: false }).waitFor();
    await setStatus("s.checks.microphone = 'granted'");
    await page.getByText("Microphone allowed").waitFor();
    await next.click();
    await page.getByRole("heading", { name: "Let voxlane paste for you" }).waitFor();
    await setStatus("s.checks.accessibility = 'notNeeded'");
    await next.click();
    await page.getByText("Recommended for this computer: large-v3-turbo q5_0").waitFor();
    await page.locator(".onboarding-content li").filter({ hasText: "large-v3-turbo q5_0" }).getByRole("button", { name: "Download" }).click();
    for (let i = 0; i < 3; i++) {
      await page.evaluate(() => window.__VOXLANE_TESTING__.stepDownload(window.__VOXLANE_FAKE__, "large-v3-turbo-q5_0", 200_000_000));
      await page.waitForTimeout(50);
    }
    await page.screenshot({ path: join(shots, "onboarding-model-download.png") });
    await page.evaluate(() => window.__VOXLANE_TESTING__.stepDownload(window.__VOXLANE_FAKE__, "large-v3-turbo-q5_0", 1e12));
    await page.getByText("large-v3-turbo q5_0 is ready").waitFor();
    await next.click();
    await page.getByRole("heading", { name: "Your shortcut and language" }).waitFor();
    await page.screenshot({ path: join(shots, "onboarding-hotkey.png") });
    await next.click();
    await page.getByText("Waiting for your dictation.").waitFor();
    await setStatus("s.dictation = { state: 'recording', mode: 'toggle' }");
    await page.getByText("Listening…").waitFor();
    await setStatus("s.dictation = { state: 'finalizing' }");
    await page.getByText("Transcribing…").waitFor();
    await setStatus("s.dictation = { state: 'idle' }; s.last = { text: 'Hallo Welt.', latency: { audioMs: 1200, speechMs: 900, decodeMs: 300, pasteMs: 30, rtf: 0.25 } }");
    await page.getByText("It works.", { exact: false }).waitFor();
    await page.screenshot({ path: join(shots, "onboarding-try.png") });
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByRole("heading", { name: "voxlane lives in the system tray now" }).waitFor();
    await page.screenshot({ path: join(shots, "onboarding-finish.png") });
    await page.getByRole("button", { name: "Close" }).click();
    await page.waitForSelector(".frame");
    const calls = await page.evaluate(() => ({
      trial: window.__VOXLANE_FAKE__.callsOf("begin_trial").length,
      close: window.__VOXLANE_FAKE__.callsOf("close_window").length,
      done: window.__VOXLANE_FAKE__.state.settings.config.ui.onboardingDone,
      download: window.__VOXLANE_FAKE__.callsOf("download_model"),
    }));
    expect(calls.trial === 1 && calls.close === 1 && calls.done === true && calls.download.length === 1, JSON.stringify(calls));
    await done();
  });

  await test("screenshots of each view, light and dark, English and German", async () => {
    for (const locale of ["en-US", "de-DE"]) {
      for (const colorScheme of ["light", "dark"]) {
        const tag = `${locale.slice(0, 2)}-${colorScheme}`;
        const { page, done } = await open({ colorScheme, locale, options: { state: { settings: await settingsWithDoneOnboarding(), status: await fixture("status-last.json") } } });
        const shot = (name) => page.screenshot({ path: join(shots, `part2-${name}-${tag}.png`) });
        const nav = (n) => page.locator(".nav").nth(n).click();
        // Navigation order: status, history, general, speech, privacy, appearance, changelog.
        await nav(1);
        await page.locator("li.history-hitem").nth(2).waitFor();
        await page.locator("li.history-hitem").nth(1).hover();
        await shot("history");
        await page.locator("li.history-hitem").first().hover();
        await page.locator("li.history-hitem").first().locator("button.danger").click();
        await page.locator(".Toast-toast").waitFor();
        await shot("history-undo");
        await page.locator(".Toast-toast button").click();
        await nav(4);
        await page.locator(".history-limit").waitFor();
        await shot("privacy");
        await page.locator(".sw").nth(2).click();
        await page.getByRole("dialog").waitFor();
        await shot("privacy-encrypt");
        await page.keyboard.press("Escape");
        await nav(6);
        await page.locator("article.sect").first().waitFor();
        await shot("changelog");
        await page.evaluate(() => {
          const h = window.__VOXLANE_FAKE__.history;
          h.state.encryption = "locked";
          h.state.passphrase = true;
          h.state.held = 2;
          h.changed();
        });
        await nav(1);
        await page.locator("input[type=password]").waitFor();
        await shot("history-locked");
        await done();

        const retranscribe = await open({ colorScheme, locale, options: { state: { settings: await settingsWithDoneOnboarding() } } });
        await retranscribe.page.evaluate(() => {
          window.__VOXLANE_FAKE__.history.retranscribe = { endBeforeReply: false, auto: false, text: "", error: null };
        });
        await retranscribe.page.locator(".nav").nth(1).click();
        const row = retranscribe.page.locator("li.history-hitem").nth(1);
        await row.hover();
        // Copy, paste again, re-transcribe: the third action of a row.
        await row.locator(".history-hact button").nth(2).click();
        await retranscribe.page.locator("#rt-model option").nth(1).waitFor({ state: "attached" });
        await retranscribe.page.screenshot({ path: join(shots, `part2-retranscribe-${tag}.png`) });
        await retranscribe.done();

        await onboardingShots(await open({ colorScheme, locale, options: { state: await freshSetup() }, ready: ".onboarding-rail" }), tag);
      }
    }
  });

  await finish();
}

runMain(main);
