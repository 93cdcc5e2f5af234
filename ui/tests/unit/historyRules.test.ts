import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { inlineMarkup, resolveLink } from "../../src/changelog/links";
import { padPlan, parseChangelog, planNumber, splitLines } from "../../src/changelog/parse";
import { secondsLeft, throttleSeconds } from "../../src/history/countdown";
import { HistoryLoader, SEARCH_WAIT_MS } from "../../src/history/loader";
import { parseLimit, passphraseProblems } from "../../src/history/privacy";
import { dayDistance, minuteOf, timeLabel } from "../../src/history/timeLabel";
import { Toaster } from "../../src/shared/Toast";
import type { HistoryPage } from "../../src/history/types";
import { complete, fingerprint, nextTrial, recommendation, startStep, tried } from "../../src/onboarding/rules";
import type { ModelRow, PermissionState, Status } from "../../src/ipc/types";
import { fixtures } from "../../testing/fixtures";
import { makeItems } from "../../testing/fakeHistory";

const BASE = "https://github.com/voxlane/voxlane";
const HEAD = "## 2026-12-17 07:30 UTC · plans 15, 16";
const ENTRY = "- `ui`: Shows things. ([15](ui/README.md))";

describe("changelog parser", () => {
  it.each([
    ["a heading with a time and several plans", [HEAD], { date: "2026-12-17", time: "07:30" }],
    ["a heading without a time", ["## 2026-12-17 · plan +7"], { date: "2026-12-17", time: null }],
    ["the largest plan number", ["## 2026-12-17 · plan 4294967295"], { date: "2026-12-17", time: null }],
  ])("%s parses", (_, lines, head) => {
    const r = parseChangelog(lines.join("\n"));
    expect(r.problem).toBeUndefined();
    expect(r.sections[0]).toMatchObject(head);
  });

  it.each([
    ["the time 24:00", ["## 2026-12-17 24:00 UTC · plan 1"], 1, "not a section heading"],
    ["a date of the wrong shape", ["## 2026-1-17 · plan 1"], 1, "not a section heading"],
    ["a plan number past 32 bits", ["## 2026-12-17 · plan 4294967296"], 1, "not a section heading"],
    ["no plans word", ["## 2026-12-17 · 1"], 1, "not a section heading"],
    ["an unknown category", [HEAD, "### Improved"], 2, "unknown category"],
    ["an entry without the closing brackets", [HEAD, "### Added", "- words ([15](x)"], 3, "not an entry"],
    ["a Versions item without a space", [HEAD, "- Versions: voxlane 1, ui"], 2, "not a list of versions"],
    ["a Plans line that is no link list", [HEAD, "- Plans: 15"], 2, "not a list of plan links"],
    ["a Plans line after a category is judged as an entry", [HEAD, "### Added", "- Plans: [1](x)"], 3, "not an entry"],
    ["a list line before any category", [HEAD, "- something"], 2, "unexpected line"],
    ["a preamble counts its lines", ["# Title", "", "intro", HEAD, "### Fixed", "bad"], 6, "unexpected line"],
  ])("%s fails at its line", (_, lines, line, reason) => {
    const r = parseChangelog(lines.join("\n"));
    expect(r.sections).toEqual([]);
    expect(r.problem).toEqual({ line, message: `${reason}: \`${lines[line - 1]}\`` });
  });

  it("reads plans, versions, units and categories; a known name may carry spaces", () => {
    const r = parseChangelog([HEAD, "- Plans: [15 Front end](ui/README.md), [+16](https://example.org/16)", "- Versions: voxlane ui 0.12.0, core 1",
      "###   Fixed  ", "- `ui`:Tight colon keeps the unit in the text ([16](a))", ENTRY.replace("Shows", "Shows **bold**")].join("\n"));
    const s = r.sections[0];
    expect(s.plans).toEqual([{ plan: 15, title: "Front end", link: "ui/README.md" }, { plan: 16, title: "", link: "https://example.org/16" }]);
    expect(s.versions).toEqual([{ unit: "voxlane ui", version: "0.12.0" }, { unit: "core", version: "1" }]);
    expect(s.entries).toEqual([
      { category: "Fixed", unit: null, text: "`ui`:Tight colon keeps the unit in the text", plan: 16, link: "a" },
      { category: "Fixed", unit: "ui", text: "Shows **bold** things.", plan: 15, link: "ui/README.md" },
    ]);
  });

  it("sorts sections newest first, a missing time as 00:00, equal keys in text order", () => {
    const text = ["## 2026-01-02 · plan 1", "## 2026-01-02 00:00 UTC · plan 2", "## 2026-03-01 · plan 3", "## 2026-01-02 10:00 UTC · plan 4"]
      .map((h, i) => `${h}\n- Plans: [${i + 1}](x)`).join("\n");
    expect(parseChangelog(text).sections.map((s) => s.plans[0].plan)).toEqual([3, 4, 1, 2]);
  });

  it("splits lines: CR LF like LF, a trailing LF adds no line, empty text has none", () => {
    expect(splitLines("a\r\nb\n")).toEqual(["a", "b"]);
    expect(splitLines("")).toEqual([]);
    expect(parseChangelog(`x\r\n${HEAD}\r\n### Added\r\n${ENTRY}\r\n`).sections[0].entries).toHaveLength(1);
    expect(parseChangelog("# Only a title\n")).toEqual({ sections: [] });
  });

  it.each([["7", 7, "0007"], ["+21", 21, "0021"], ["12345", 12345, "12345"], ["4294967296", undefined, ""], ["-1", undefined, ""], ["1a", undefined, ""]])(
    "plan number %s", (text, n, shown) => {
      expect(planNumber(text)).toBe(n);
      if (n !== undefined) expect(padPlan(n)).toBe(shown);
    });

  it.each(["CHANGELOG.md", "CHANGELOG.de.md"])("the embedded %s parses with sections and entries", (name) => {
    const r = parseChangelog(readFileSync(`src/changelog/${name}`, "utf8"));
    expect(r.problem).toBeUndefined();
    expect(r.sections.length).toBeGreaterThan(0);
    for (const s of r.sections) for (const e of s.entries) expect(resolveLink(e.link)).toBeDefined();
  });
});

describe("changelog links", () => {
  it.each([
    ["https://example.org/x", "https://example.org/x"],
    ["https://", undefined],
    ["HTTPS://example.org", undefined],
    ["http://example.org", undefined],
    ["mailto:a@b.c", undefined],
    ["/etc/passwd", undefined],
    ["#top", undefined],
    ["docs/../secret", undefined],
    ["..", undefined],
    ["./", undefined],
    ["ui/README.md", `${BASE}/blob/main/ui/README.md`],
    ["././ui/README.md", `${BASE}/blob/main/ui/README.md`],
    ["docs/a file.md", `${BASE}/blob/main/docs/a%20file.md`],
    ["docs/ä.md#x", `${BASE}/blob/main/docs/%C3%A4.md#x`],
  ])("%s resolves to %s", (target, url) => {
    expect(resolveLink(target, BASE)).toBe(url);
  });

  it.each([
    ["plain", [{ kind: "text", text: "plain" }]],
    ["a `code` b", [{ kind: "text", text: "a " }, { kind: "code", text: "code" }, { kind: "text", text: " b" }]],
    ["**bold** and *it*", [{ kind: "strong", text: "bold" }, { kind: "text", text: " and " }, { kind: "em", text: "it" }]],
    ["[x](a(b)c) end", [{ kind: "link", text: "x", target: "a(b)c" }, { kind: "text", text: " end" }]],
    ["a*b* 2*3", [{ kind: "text", text: "a*b* 2*3" }]],
    ["`**not bold**`", [{ kind: "code", text: "**not bold**" }]],
    ["* lone", [{ kind: "text", text: "* lone" }]],
  ])("inline markup of %s", (text, pieces) => {
    expect(inlineMarkup(text)).toEqual(pieces);
  });
});

describe("countdown and limits", () => {
  it.each([[30_000, 0, 30], [30_000, 1, 30], [30_000, 999, 30], [30_000, 1000, 29], [30_000, 29_001, 1], [30_000, 30_000, 0], [30_000, 40_000, 0]])(
    "deadline %i, now %i: %i s left", (deadline, now, left) => expect(secondsLeft(deadline, now)).toBe(left));

  it.each([[{ seconds: "30" }, 30], [{ seconds: "5" }, 5], [{}, 30], [null, 30], [{ seconds: "soon" }, 30]])(
    "throttle parameters %j wait %i s", (params, s) => expect(throttleSeconds(params as Record<string, string> | null)).toBe(s));

  it.each([["250", 250], ["1", 1], ["100000", 100000], ["0", undefined], ["100001", undefined], ["2.5", undefined], ["", undefined], [" 7 ", 7], ["1e3", undefined]])(
    "limit %j reads %s", (text, n) => expect(parseLimit(text)).toBe(n));

  it.each([
    ["seven", "1234567", "1234567", { fresh: "tooShort" }],
    ["eight code points, some of two UTF-16 units", "😀😀😀😀abcd", "😀😀😀😀abcd", {}],
    ["different repeat", "abcdefgh", "abcdefgx", { repeat: "mismatch" }],
    ["too short wins over the mismatch", "abc", "xyz", { fresh: "tooShort" }],
  ])("passphrase: %s", (_, fresh, repeat, problems) => expect(passphraseProblems(fresh, repeat)).toEqual(problems));
});

describe("time labels", () => {
  const words = { today: "Today", yesterday: "Yesterday" };
  const at = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).getTime();
  const clock = minuteOf(at(2026, 12, 17, 9, 30) + 42_000);
  it.each([
    [at(2026, 12, 17, 0, 5), "Today 00:05"],
    [at(2026, 12, 16, 23, 59), "Yesterday 23:59"],
    [at(2026, 12, 15, 14, 0), "Tue, Dec 15 14:00"],
    [at(2026, 12, 18, 8, 0), "Fri, Dec 18 08:00"],
  ])("%i reads %s", (ms, label) => {
    expect(timeLabel(ms, clock, "en-US", words).replace(/\u202f/g, " ")).toBe(label.replace("14:00", "02:00 PM").replace("08:00", "08:00 AM").replace("00:05", "12:05 AM").replace("23:59", "11:59 PM"));
  });
  it("German uses its own formats", () => {
    expect(timeLabel(at(2026, 12, 15, 14, 0), clock, "de", { today: "Heute", yesterday: "Gestern" })).toBe("Di., 15. Dez. 14:00");
    expect(dayDistance(clock, at(2026, 12, 15, 23, 59))).toBe(2);
  });
});

describe("history loader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function scripted() {
    const calls: { query: string | null; cursor: unknown; resolve: (p: HistoryPage) => void; reject: (e: unknown) => void }[] = [];
    const views: number[][] = [];
    const loader = new HistoryLoader(
      (query, cursor) => new Promise((resolve, reject) => calls.push({ query, cursor, resolve, reject })),
      (v) => views.push(v.entries.map((e) => e.item.id)),
    );
    return { loader, calls, views };
  }
  const page = (ids: number[], next: boolean): HistoryPage => ({
    entries: ids.map((id) => ({ kind: "unreadable", item: { id, atMs: id } })),
    next: next ? { atMs: ids[ids.length - 1], id: ids[ids.length - 1] } : null,
  });
  const flush = () => vi.advanceTimersByTimeAsync(0);

  it("waits 150 ms for a search, none for an empty one, and ignores trailing blanks", async () => {
    const { loader, calls } = scripted();
    loader.set("", true);
    await flush();
    expect(calls.map((c) => c.query)).toEqual([null]);
    loader.set("ab", true);
    loader.set("abc", true);
    await vi.advanceTimersByTimeAsync(SEARCH_WAIT_MS - 1);
    expect(calls).toHaveLength(1);
    loader.set("abc ", true);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.query)).toEqual([null, "abc"]);
    loader.set("", true);
    await flush();
    expect(calls.map((c) => c.query)).toEqual([null, "abc", null]);
  });

  it.each([
    ["a slow answer to an older query is dropped", [0, 1], [[2]]],
    ["answers in order both apply, the newest last", [1, 0], [[2]]],
  ])("%s", async (_, order, expected) => {
    const { loader, calls, views } = scripted();
    loader.set("ab", true);
    await vi.advanceTimersByTimeAsync(SEARCH_WAIT_MS);
    loader.set("abc", true);
    await vi.advanceTimersByTimeAsync(SEARCH_WAIT_MS);
    const answers = [page([1], false), page([2], false)];
    for (const i of order) calls[i].resolve(answers[i]);
    await flush();
    expect(views).toEqual(expected);
    expect(loader.sequence).toBe(2);
  });

  it("a reload of 120 loaded entries reads three pages from the top; loadMore and reload drop each other", async () => {
    const { loader, calls, views } = scripted();
    const ids = (from: number, n: number) => Array.from({ length: n }, (_, i) => from - i);
    loader.set("", true);
    await flush();
    calls[0].resolve(page(ids(120, 50), true));
    await flush();
    void loader.loadMore();
    calls[1].resolve(page(ids(70, 50), true));
    await flush();
    void loader.loadMore();
    calls[2].resolve(page(ids(20, 20), false));
    await flush();
    expect(views.at(-1)).toHaveLength(120);
    void loader.reload();
    for (let i = 3; i < 6; i++) {
      expect(calls[i].cursor === null).toBe(i === 3);
      calls[i].resolve(page(ids(120 - (i - 3) * 50, i === 5 ? 20 : 50), true));
      await flush();
    }
    expect(calls).toHaveLength(6);
    expect(views.at(-1)).toHaveLength(120);
    // A loadMore in flight is dropped by a newer reload, whose failure keeps the entries.
    void loader.loadMore();
    void loader.reload();
    calls[6].resolve(page([999], false));
    calls[7].reject({ kind: "historyLocked", messageKey: "errors.historyLocked", params: {} });
    await flush();
    expect(views.at(-1)).toHaveLength(120);
    expect(views.at(-1)).not.toContain(999);
    expect(loader.view.error?.kind).toBe("historyLocked");
  });

  it("switching off drops the answer in flight", async () => {
    const { loader, calls, views } = scripted();
    loader.set("", true);
    await flush();
    loader.set("", false);
    calls[0].resolve(page([1], false));
    await flush();
    expect(views).toEqual([]);
    expect(loader.view.loaded).toBe(false);
  });

  it("the fake's items are a real paging source", () => {
    expect(makeItems(3, 1_000_000).map((e) => [e.item.id, e.item.atMs])).toEqual([[3, 1_000_000], [2, 940_000], [1, 880_000]]);
  });
});

describe("toaster", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ends an action toast once after 4500 ms, a plain one hides after 2200 ms", () => {
    const shown: (string | undefined)[] = [];
    const toaster = new Toaster((t) => shown.push(t?.message));
    const onEnd = vi.fn();
    toaster.show("Deleted", { action: { label: "Undo", run: () => undefined }, onEnd });
    vi.advanceTimersByTime(4499);
    expect(onEnd).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onEnd).toHaveBeenCalledTimes(1);
    toaster.show("Copied");
    vi.advanceTimersByTime(2200);
    expect(shown).toEqual(["Deleted", undefined, "Copied", undefined]);
    toaster.end();
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("a second toast ends the first at once; the action never runs the end; leaving runs it", () => {
    const toaster = new Toaster(() => undefined);
    const first = vi.fn();
    const undo = vi.fn();
    toaster.show("Deleted", { action: { label: "Undo", run: undo }, onEnd: first });
    toaster.show("Deleted", { action: { label: "Undo", run: undo }, onEnd: vi.fn() });
    expect(first).toHaveBeenCalledTimes(1);
    const second = vi.fn();
    toaster.show("x", { action: { label: "Undo", run: undo }, onEnd: second });
    toaster.act();
    expect(undo).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    expect(second).not.toHaveBeenCalled();
    const third = vi.fn();
    toaster.show("y", { onEnd: third });
    toaster.end();
    expect(third).toHaveBeenCalledTimes(1);
  });

  it("keeps a toast while the pointer or the focus holds it, then lets the rest of its time run", () => {
    const toaster = new Toaster(() => undefined);
    const onEnd = vi.fn();
    toaster.show("Deleted", { action: { label: "Undo", run: () => undefined }, onEnd });
    vi.advanceTimersByTime(4000);
    toaster.hold("pointer", true);
    toaster.hold("focus", true);
    toaster.hold("pointer", false);
    vi.advanceTimersByTime(60_000);
    expect(onEnd).not.toHaveBeenCalled();
    toaster.hold("focus", false);
    vi.advanceTimersByTime(499);
    expect(onEnd).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onEnd).toHaveBeenCalledTimes(1);
    // A hold on the toast before is not one on the next.
    toaster.hold("focus", true);
    toaster.show("Copied", { onEnd });
    vi.advanceTimersByTime(2200);
    expect(onEnd).toHaveBeenCalledTimes(2);
  });
});

describe("onboarding rules", () => {
  const status = (mic: PermissionState, ax: PermissionState, extra: Partial<Status> = {}): Status => {
    const s = fixtures.status.idle();
    s.checks.microphone = mic;
    s.checks.accessibility = ax;
    return { ...s, ...extra };
  };
  const shortcuts = (given: Partial<Status["shortcuts"]>): Status["shortcuts"] => ({ ...fixtures.status.idle().shortcuts, ...given });
  const rows = (state: ModelRow["status"]["state"] | "none"): ModelRow[] => {
    const list = fixtures.models().rows.map((r) => ({ ...r, active: false }));
    if (state !== "none") {
      const r = list.find((x) => x.id === "small-q5_1")!;
      r.active = true;
      r.status = (state === "partial" ? { state, bytes: 10 } : { state }) as ModelRow["status"];
    }
    return list;
  };

  it.each([
    ["both undetermined, model missing", status("notDetermined", "notDetermined"), rows("missing"), "welcome"],
    ["microphone notNeeded is no begun setup", status("notNeeded", "notDetermined"), rows("missing"), "welcome"],
    ["microphone denied", status("denied", "notDetermined"), rows("missing"), "microphone"],
    ["microphone granted, Accessibility undetermined", status("granted", "notDetermined"), rows("missing"), "accessibility"],
    ["both granted, no ready model", status("granted", "granted"), rows("partial"), "model"],
    ["a partial model alone counts as begun", status("notDetermined", "notDetermined"), rows("partial"), "microphone"],
    ["everything ready", status("granted", "granted"), rows("ready"), "try"],
    ["suspended shortcuts", status("granted", "notNeeded", { shortcuts: shortcuts({ suspended: true }) }), rows("ready"), "hotkey"],
    ["a ready paste method on Wayland is no begun setup", status("notNeeded", "granted", { session: "wayland" }), rows("missing"), "welcome"],
  ])("%s starts at %s", (_, s, r, step) => expect(startStep(s, r)).toBe(step));

  it.each([
    ["welcome", undefined, true],
    ["microphone", undefined, false],
    ["microphone", status("notNeeded", "denied"), true],
    ["accessibility", status("granted", "restricted"), false],
    ["accessibility", status("granted", "denied", { session: "wayland", paste: { method: "none", ready: false } }), true],
    ["hotkey", status("granted", "granted", { shortcuts: shortcuts({ source: "none", failures: [{ role: "hotkey", shortcut: "x", error: fixtures.error("shortcutInUse") }] }) }), true],
    ["hotkey", status("granted", "granted", { shortcuts: shortcuts({ failures: [{ role: "pasteLast", shortcut: "x", error: fixtures.error("shortcutInUse") }] }) }), true],
    ["hotkey", status("granted", "granted", { shortcuts: shortcuts({ failures: [{ role: "hotkey", shortcut: "x", error: fixtures.error("shortcutInUse") }] }) }), false],
  ] as const)("%s with %j is complete: %s", (step, s, done) => expect(complete(step, s, rows("none"), undefined)).toBe(done));

  it.each([
    ["no take before the step is entered", "waiting", undefined, "recording", false, "waiting"],
    ["a take starts", "waiting", null, "arming", false, "taking"],
    ["a take ends with a new last dictation", "taking", null, "idle", true, "waiting"],
    ["a take ends without one", "taking", null, "idle", false, "empty"],
    ["idle after idle is no take", "waiting", null, "idle", false, "waiting"],
    ["an empty trial stays so while idle", "empty", null, "idle", false, "empty"],
    ["a new take after an empty one", "empty", null, "recording", false, "taking"],
  ] as const)("trial: %s", (_, before, baseline, state, newLast, after) => {
    const s = fixtures.status.idle();
    s.dictation = state === "recording" ? { state, mode: "toggle" } : { state };
    if (newLast) s.last = fixtures.status.last().last;
    expect(nextTrial(before, baseline, s)).toBe(after);
  });

  it("the trial counts a new last dictation only, compared as JSON text", () => {
    const last = fixtures.status.last();
    const same = fixtures.status.last();
    const other = fixtures.status.last();
    other.last!.latency!.pasteMs += 1;
    expect(tried(undefined, last)).toBe(false);
    expect(tried(null, fixtures.status.idle())).toBe(false);
    expect(tried(null, last)).toBe(true);
    expect(tried(fingerprint(last), same)).toBe(false);
    expect(tried(fingerprint(last), other)).toBe(true);
    expect(complete("try", other, undefined, fingerprint(last))).toBe(true);
  });

  it.each([
    ["a partial offered model stays", { model: "small-q5_1", modelPath: null }, rows("partial"), undefined],
    ["an own file stays", { model: "tiny", modelPath: "/m/own.bin" }, rows("none"), undefined],
    ["the recommended one stays", { model: "large-v3-turbo-q5_0", modelPath: null }, rows("none"), undefined],
    ["an unoffered model gets the recommendation", { model: "tiny", modelPath: null }, rows("none"), "large-v3-turbo-q5_0"],
    ["an offered but missing model gets it", { model: "small-q5_1", modelPath: null }, rows("missing"), "large-v3-turbo-q5_0"],
  ])("%s", (_, dictation, r, chosen) => {
    const config = fixtures.settings.default().config;
    Object.assign(config.dictation, dictation);
    expect(recommendation(config, { recommended: "large-v3-turbo-q5_0", choices: ["large-v3-turbo-q5_0", "small-q5_1"] }, r)).toBe(chosen);
  });
});
