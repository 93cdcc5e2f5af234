import { describe, expect, it, vi } from "vitest";
import { displayParts, keyName, outcomeOf, type KeyPress } from "../../src/controls/shortcut";
import { fromRejection, toAppError } from "../../src/ipc/errors";
import { errorParamsOf, revisionsOf, statusOf } from "../../src/ipc/shapes";
import { pageStart } from "../../src/frame/start";
import { noticeSentences } from "../../src/settings/notice";
import { codePoints, formatMegabytes } from "../../src/util/text";
import { Sequence } from "../../src/util/sequence";
import { Scope } from "../../src/util/scope";
import { parseMaxLength, pauseToMs } from "../../src/views/general";
import { familyNote, percentOf, rowFlags } from "../../src/views/models";
import { checkRows, latencyParams, meterOf, roundLevel, statusLine, toggleOf } from "../../src/views/status";
import { fixtures } from "../../testing/fixtures";
import type { ModelRow, RowState, Status } from "../../src/ipc/types";

describe("toAppError", () => {
  const backend = fixtures.error("modelBusy");
  it.each([
    ["an AppError passes unchanged, detail included", backend, backend],
    ["params null still counts as an object", { kind: "x", messageKey: "errors.x", params: null }, { kind: "x", messageKey: "errors.x", params: null }],
    ["a plain text", "command foo not allowed", { kind: "internal", messageKey: "errors.internal", params: {}, detail: "command foo not allowed" }],
    ["an Error keeps its message", new Error("boom"), { kind: "internal", messageKey: "errors.internal", params: {}, detail: "boom" }],
    ["kind not a string", { kind: 3, messageKey: "errors.x", params: {} }, { kind: "internal", messageKey: "errors.internal", params: {}, detail: "[object Object]" }],
    ["params missing", { kind: "x", messageKey: "errors.x" }, { kind: "internal", messageKey: "errors.internal", params: {}, detail: "[object Object]" }],
    ["null", null, { kind: "internal", messageKey: "errors.internal", params: {}, detail: "null" }],
    ["undefined", undefined, { kind: "internal", messageKey: "errors.internal", params: {}, detail: "undefined" }],
  ])("%s", (_, input, expected) => {
    expect(toAppError(input)).toEqual(expected);
  });

  it.each([
    ["AppError JSON text from a failed body", JSON.stringify(backend), backend],
    ["plain refusal text", "invalid args `url` for command `open_link`: missing field `url`", { kind: "internal", messageKey: "errors.internal", params: {}, detail: "invalid args `url` for command `open_link`: missing field `url`" }],
    ["a text that starts like an object but is none", "{broken", { kind: "internal", messageKey: "errors.internal", params: {}, detail: "{broken" }],
    ["an object JSON that is no AppError", '{"a":1}', { kind: "internal", messageKey: "errors.internal", params: {}, detail: "[object Object]" }],
  ])("bridge rejection: %s", (_, input, expected) => {
    expect(fromRejection(input)).toEqual(expected);
  });
});

describe("shortcut recording", () => {
  const press = (code: string, mods: Partial<KeyPress> = {}, key = ""): KeyPress => ({
    code, key, ctrl: false, alt: false, shift: false, super: false, ...mods,
  });
  it.each([
    [press("MetaLeft", { super: true }), { kind: "wait" }],
    [press("ShiftRight", { shift: true }), { kind: "wait" }],
    [press("ControlLeft", { ctrl: true }), { kind: "wait" }],
    [press("OSLeft"), { kind: "wait" }],
    [press("Escape"), { kind: "cancel" }],
    [press("Escape", { ctrl: true }), { kind: "combo", text: "Ctrl+Escape" }],
    [press("KeyD", { super: true, shift: true }), { kind: "combo", text: "Shift+Super+D" }],
    [press("Space", { alt: true }), { kind: "combo", text: "Alt+Space" }],
    [press("KeyK", { ctrl: true, shift: true }), { kind: "combo", text: "Ctrl+Shift+K" }],
    [press("Digit7", { ctrl: true, alt: true, shift: true, super: true }), { kind: "combo", text: "Ctrl+Alt+Shift+Super+7" }],
    [press("F5"), { kind: "combo", text: "F5" }],
    [press("F5", { shift: true }), { kind: "combo", text: "Shift+F5" }],
    [press("F24"), { kind: "combo", text: "F24" }],
    [press("NumpadEnter", { alt: true }), { kind: "combo", text: "Alt+NumpadEnter" }],
    [press("KeyA", { shift: true }, "A"), { kind: "refused", error: { kind: "shortcutNoModifier", messageKey: "errors.shortcutNoModifier", params: { shortcut: "A" } } }],
    [press("Space", {}, " "), { kind: "refused", error: { kind: "shortcutNoModifier", messageKey: "errors.shortcutNoModifier", params: { shortcut: "Space" } } }],
    [press("Enter"), { kind: "refused", error: { kind: "shortcutNoModifier", messageKey: "errors.shortcutNoModifier", params: { shortcut: "Enter" } } }],
    [press("IntlBackslash", { ctrl: true }, "<"), { kind: "refused", error: { kind: "shortcutInvalid", messageKey: "errors.shortcutInvalid", params: { shortcut: "<" } } }],
    [press("IntlRo", { alt: true }, "ß"), { kind: "refused", error: { kind: "shortcutInvalid", messageKey: "errors.shortcutInvalid", params: { shortcut: "SS" } } }],
    [press("F25", { ctrl: true }, "F25"), { kind: "refused", error: { kind: "shortcutInvalid", messageKey: "errors.shortcutInvalid", params: { shortcut: "F25" } } }],
    [press("MediaPlayPause", { ctrl: true }, "MediaPlayPause"), { kind: "refused", error: { kind: "shortcutInvalid", messageKey: "errors.shortcutInvalid", params: { shortcut: "MediaPlayPause" } } }],
  ])("%j gives %j", (p, expected) => {
    expect(outcomeOf(p)).toEqual(expected);
  });

  it.each([
    ["KeyZ", "Z"], ["Digit0", "0"], ["F1", "F1"], ["F0", undefined], ["Backquote", "Backquote"],
    ["Numpad9", "Numpad9"], ["NumpadComma", undefined], ["Key1", undefined], ["", undefined],
  ])("key name of %s is %s", (code, name) => {
    expect(keyName(code)).toBe(name);
  });

  it.each([
    ["Alt+Space", ["Alt", "Space"]],
    ["Ctrl + Shift + K", ["Ctrl", "Shift", "K"]],
    ["Ctrl+Alt+Shift+Super+F5", ["Ctrl", "Alt", "Shift", "Super", "F5"]],
  ])("display of %s", (combo, parts) => {
    expect(displayParts(combo)).toEqual(parts);
  });
});

describe("level meter", () => {
  it.each([
    [-61, true, { shown: true, rounded: -61, fill: 0 }],
    [-60, true, { shown: true, rounded: -60, fill: 0 }],
    [-30.5, true, { shown: true, rounded: -30, fill: 50 }],
    [-30.6, true, { shown: true, rounded: -31, fill: 48 }],
    [-12.5, true, { shown: true, rounded: -12, fill: 80 }],
    [-0.4, true, { shown: true, rounded: 0, fill: 100 }],
    [0, true, { shown: true, rounded: 0, fill: 100 }],
    [-100, true, { shown: true, rounded: -100, fill: 0 }],
    [-1, true, { shown: true, rounded: -1, fill: 98 }],
    [-20, false, { shown: false, rounded: -60, fill: 0 }],
    [undefined, true, { shown: false, rounded: -60, fill: 0 }],
  ])("%s dBFS while listening %s", (level, listening, meter) => {
    expect(meterOf(level, listening)).toEqual(meter);
  });

  it.each([[-12.5, -12], [-12.51, -13], [0.5, 1], [-0.5, 0], [-99.5, -99]])("rounds %s to %s", (v, r) => {
    expect(roundLevel(v)).toBe(r);
  });
});

describe("status rules", () => {
  const base = fixtures.status.idle();
  const withState = (dictation: Status["dictation"], model: "ready" | "loading" | "missing" = "ready"): Status => ({
    ...base,
    dictation,
    checks: { ...base.checks, model: { state: model, name: "base" } },
  });
  it.each([
    [withState({ state: "idle" }, "missing"), "status.modelMissing", "warn"],
    [withState({ state: "idle" }, "loading"), "status.modelLoading", "accent"],
    [withState({ state: "idle" }), "status.ready", "ok"],
    [withState({ state: "arming" }), "status.listening", "rec"],
    [withState({ state: "recording", mode: "hold" }, "missing"), "status.listening", "rec"],
    [withState({ state: "finalizing" }), "status.transcribing", "accent"],
    [withState({ state: "pasting" }), "status.pasting", "accent"],
    [withState({ state: "error", error: fixtures.error("invalidSettings") }), "errors.invalidSettings", "danger"],
  ])("status line %#", (status, key, tone) => {
    const line = statusLine(status);
    expect([line.key, line.tone]).toEqual([key, tone]);
  });

  it.each([
    ["microphoneOff", true, { kind: "openSoundSettings", permission: "microphone" }],
    ["microphoneOff", false, { kind: "chooseMicrophone" }],
    ["noAccessibility", true, undefined],
    ["pasteFailed", true, undefined],
  ])("the %s error line with sound settings %s has fix %j", (kind, soundSettings, fix) => {
    const error = { kind, messageKey: `errors.${kind}`, params: {}, detail: "" };
    expect(statusLine({ ...withState({ state: "error", error }), soundSettings }).fix).toEqual(fix);
  });

  it.each([
    ["idle", "status.start", false, true],
    ["arming", "status.stop", false, false],
    ["recording", "status.stop", false, false],
    ["finalizing", "status.start", true, true],
    ["pasting", "status.start", true, true],
    ["error", "status.start", false, true],
  ])("toggle while %s", (state, key, disabled, primary) => {
    const d = (state === "error" ? { state, error: fixtures.error("modelBusy") } : { state, mode: "toggle" }) as Status["dictation"];
    expect(toggleOf(withState(d))).toEqual({ key, disabled, primary });
  });

  it("check rows give each state its text, mark and fix", () => {
    const rows = checkRows(fixtures.status.attention());
    expect(rows.map((r) => [r.id, r.ok, r.state.key, r.fix])).toEqual([
      ["microphone", false, "status.notDetermined", { kind: "request", permission: "microphone" }],
      ["accessibility", false, "status.denied", undefined],
      ["model", false, "status.modelMissingRow", { kind: "download" }],
    ]);
    const s = fixtures.status.idle();
    s.checks.microphone = "restricted";
    s.checks.accessibility = "notNeeded";
    s.checks.model.state = "loading";
    expect(checkRows(s).map((r) => [r.ok, r.state.key, r.fix])).toEqual([
      [false, "status.restricted", undefined],
      [true, "status.notNeeded", undefined],
      [false, "status.modelLoadingRow", undefined],
    ]);
  });

  it.each([
    [true, { kind: "openSoundSettings", permission: "microphone" }],
    [false, { kind: "chooseMicrophone" }],
  ])("a denied microphone with sound settings %s has fix %j", (soundSettings, fix) => {
    const s = { ...fixtures.status.idle(), soundSettings };
    s.checks.microphone = "denied";
    expect(checkRows(s)[0].fix).toEqual(fix);
  });

  it.each([
    ["remoteDesktop", true, true, "paste.portalAllowed"],
    ["remoteDesktop", false, false, "paste.portalNotYet"],
    ["wlroots", true, true, "paste.compositor"],
    ["wlroots", false, false, "paste.none"],
    ["none", false, false, "paste.none"],
  ] as const)("on Wayland the paste check of %s (ready %s) is ok %s: %s", (method, ready, ok, key) => {
    const s: Status = { ...fixtures.status.idle(), session: "wayland", paste: { method, ready } };
    s.checks.accessibility = ready ? "granted" : "denied";
    const row = checkRows(s)[1];
    expect([row.ok, row.state.key, row.fix, row.why]).toEqual([ok, key, undefined, "status.accessibilityWhy"]);
  });

  it.each([
    ["en", { audio: "4.2", speech: "3.7", decode: "0.81", rtf: "0.19", paste: "38" }],
    ["de", { audio: "4,2", speech: "3,7", decode: "0,81", rtf: "0,19", paste: "38" }],
  ])("latency line in %s", (lang, params) => {
    expect(latencyParams(fixtures.status.last().last!.latency!, lang)).toEqual(params);
  });

  it("groups thousands of milliseconds in the language's way", () => {
    const l = { audioMs: 12345678, speechMs: 0, decodeMs: 5, pasteMs: 1234, rtf: 1 };
    expect(latencyParams(l, "de")).toMatchObject({ audio: "12.345,7", decode: "0,01", paste: "1.234" });
    expect(latencyParams(l, "en")).toMatchObject({ audio: "12,345.7", paste: "1,234" });
  });
});

describe("settings values", () => {
  it.each([[0.5, 500], [1.2, 1200], [3, 3000], [0.7000000000000001, 700], [2.9999, 3000]])("pause %s s stores %s ms", (s, ms) => {
    expect(pauseToMs(s)).toBe(ms);
  });
  it.each([
    ["120", 120], ["5", 5], [" 45 ", 45], ["121", undefined], ["4", undefined], ["12.5", undefined],
    ["30.5", undefined], ["", undefined], ["  ", undefined], ["-5", undefined], ["1e2", undefined], ["0x10", undefined],
  ])("maximum length %j reads %s", (text, n) => {
    expect(parseMaxLength(text)).toBe(n);
  });
  it.each([
    ["", 0], ["abc", 3], ["ä", 1], ["😀", 1], ["😀".repeat(400), 400], ["👍🏽", 2], ["e\u0301", 2],
  ])("code points of %j: %s", (t, n) => {
    expect(codePoints(t)).toBe(n);
  });
  it.each([
    [{ notice: null, persistent: true }, []],
    [{ notice: null, persistent: false }, ["settings.noticeNotSaved"]],
    [{ notice: { kind: "newerVersion", found: 2 }, persistent: false }, ["settings.noticeNewer"]],
    [{ notice: { kind: "unreadable", setAside: "/x", reason: "r" }, persistent: true }, ["settings.noticeUnreadable", "settings.noticeAside"]],
    [{ notice: { kind: "unreadable", setAside: "/x", reason: "r" }, persistent: false }, ["settings.noticeUnreadable", "settings.noticeAside", "settings.noticeNotSaved"]],
    [{ notice: { kind: "unreadable", setAside: null, reason: "r" }, persistent: false }, ["settings.noticeUnreadable", "settings.noticeNotSaved"]],
  ] as const)("notice %j", (payload, keys) => {
    expect(noticeSentences(payload as never).map((s) => s.key)).toEqual(keys);
  });
});

describe("model rows", () => {
  it.each([[999, 1000, 99], [1000, 1000, 100], [1001, 1000, 100], [5, 0, 0], [0, -1, 0], [1, 3, 33]])("%s of %s is %s %%", (d, t, p) => {
    expect(percentOf(d, t)).toBe(p);
  });

  const row = (status: RowState, extra: Partial<ModelRow> = {}): ModelRow => ({
    id: "base", own: false, label: "base", bytes: 1000, ramBytes: null, status, active: false, error: null, ...extra,
  });
  it.each([
    ["missing", row({ state: "missing" }), { download: "download" }],
    ["partial", row({ state: "partial", bytes: 456 }), { download: "resume", remove: "enabled", note: { key: "speech.partial", params: { percent: "45" } } }],
    ["partial, active", row({ state: "partial", bytes: 999 }, { active: true }), { badge: true, download: "resume", note: { key: "speech.partial", params: { percent: "99" } } }],
    ["downloading", row({ state: "downloading", bytes: 999, total: 1000 }), { percent: 99, cancel: true }],
    ["verifying", row({ state: "verifying" }), { verifying: true }],
    ["ready", row({ state: "ready" }), { use: true, remove: "enabled" }],
    ["ready, active", row({ state: "ready" }, { active: true }), { badge: true, remove: "blocked" }],
    ["own ready", row({ state: "ready" }, { own: true, active: true }), { badge: true, note: { key: "speech.ownReady" } }],
    ["own unverified", row({ state: "unverified" }, { own: true }), { note: { key: "speech.ownUnverified" } }],
    ["own gone", row({ state: "gone" }, { own: true }), { bad: true, note: { key: "speech.ownGone" } }],
    ["own failed", row({ state: "failed" }, { own: true }), { bad: true, note: { key: "speech.ownFailed" } }],
  ])("%s", (_, r, flags) => {
    expect(rowFlags(r)).toEqual({ badge: false, verifying: false, cancel: false, use: false, bad: false, ...flags });
  });

  it.each([
    ["large-v3-turbo-q5_0", "speech.noteTurbo"], ["large-v3-turbo", "speech.noteTurbo"], ["large-v3", "speech.noteLarge"],
    ["large-v3-q5_0", "speech.noteLarge"], ["tiny-q8_0", "speech.noteTiny"], ["base", "speech.noteBase"],
    ["small-q5_1", "speech.noteSmall"], ["medium", "speech.noteMedium"], ["own", undefined], ["tinyish", undefined],
  ])("family note of %s", (id, note) => {
    expect(familyNote(id)).toBe(note);
  });

  it.each([
    [574041195, "en", "574"], [3095033483, "en", "3,095"], [3095033483, "de", "3.095"], [499999, "en", "0"], [500000, "en", "1"],
  ])("%s bytes in %s show %s MB", (b, lang, mb) => {
    expect(formatMegabytes(b, lang)).toBe(mb);
  });
});

describe("sequence numbers", () => {
  it("applies only the newest of overlapping replies", () => {
    const seq = new Sequence();
    const first = seq.next();
    const second = seq.next();
    expect([seq.isCurrent(first), seq.isCurrent(second)]).toEqual([false, true]);
    const event = seq.next();
    expect([seq.isCurrent(second), seq.isCurrent(event)]).toEqual([false, true]);
  });
});

describe("scopes", () => {
  it("hand on replies and failures while open, and nothing once closed", async () => {
    const seen: string[] = [];
    const scope = new Scope();
    let late!: (v: string) => void;
    scope.settle(Promise.resolve("reply"), (v) => seen.push(v));
    scope.settle(Promise.reject(new Error("refused")), () => seen.push("no"), (e) => seen.push((e as Error).message));
    scope.settle(new Promise<string>((r) => (late = r)), (v) => seen.push(v));
    await new Promise((r) => setTimeout(r, 0));
    scope.close();
    late("too late");
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual(["reply", "refused"]);
  });

  it("undo everything on close, and a registration that completes later at once", async () => {
    const undone: string[] = [];
    const regs = new Scope();
    regs.add(() => undone.push("timer"));
    let finish!: (u: () => void) => void;
    regs.track(new Promise((r) => (finish = r)));
    regs.track(Promise.reject(new Error("no such event")));
    regs.close();
    expect([regs.active, undone]).toEqual([false, ["timer"]]);
    finish(() => undone.push("late listener"));
    await new Promise((r) => setTimeout(r, 0));
    expect(undone).toEqual(["timer", "late listener"]);
  });
});

describe("numbers and records a person reads", () => {
  const revision = { id: 2, item: 1, atMs: 1_700_000_000_000, text: "new", model: "small", language: "de", decodeMs: 800 };

  it.each([
    ["a negative paste time", { pasteMs: -1 }],
    ["a decode time of 300 digits", { decodeMs: 1e300 }],
    ["a real-time factor beyond reason", { rtf: 5000 }],
    ["a time that is text", { audioMs: "4200" }],
  ])("%s leaves the timings out and keeps the text", (_, change) => {
    const s = fixtures.status.last() as unknown as { last: { latency: Record<string, unknown> } };
    Object.assign(s.last.latency, change);
    const read = statusOf(s)!;
    expect(read.last).toMatchObject({ text: fixtures.status.last().last!.text, latency: null });
  });

  it("reads revisions whole or leaves them out", () => {
    expect(revisionsOf([revision])).toEqual([revision]);
    expect(revisionsOf([{ ...revision, text: null }, { ...revision, decodeMs: -5 }, "x", revision])).toEqual([revision]);
    expect(revisionsOf({ revisions: [] })).toBeUndefined();
  });

  it("keeps error parameters that are texts or numbers", () => {
    expect(errorParamsOf({ a: "x", b: 2, c: { d: 1 }, e: [1], f: null, g: 1e300, h: NaN })).toEqual({ a: "x", b: "2" });
    expect(errorParamsOf(null)).toEqual({});
  });
});

describe("the start the document names", () => {
  const root = () => {
    const html = document.createElement("html");
    html.lang = "en";
    return html;
  };

  it("takes the program's language and theme from the root element", () => {
    const r = root();
    Object.assign(r.dataset, { theme: "dark", mode: "dark" });
    r.lang = "de";
    expect(pageStart(r)).toEqual({ lang: "de", theme: "dark" });
  });

  it("outside the program's document starts in English with the system's theme, or in the web view's language in the shell", () => {
    expect(pageStart(root())).toEqual({ lang: "en", theme: "system" });
    window.__VOXLANE__ = { invoke: async () => "null", listen: async () => 1, unlisten: async () => {}, channel: () => 1 };
    const language = vi.spyOn(navigator, "language", "get").mockReturnValue("de-AT");
    expect(pageStart(root())).toEqual({ lang: "de", theme: "system" });
    language.mockRestore();
    const odd = root();
    Object.assign(odd.dataset, { theme: "purple" });
    expect(pageStart(odd).theme).toBe("system");
  });
});
