import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DebouncedField } from "../../src/settings/debounced";
import { SettingsSaver } from "../../src/settings/saver";
import type { AppError, Config, SettingsPayload } from "../../src/ipc/types";
import { fixtures } from "../../testing/fixtures";

/** A back end for the saver alone: records what it was sent, answers on demand. */
function backend() {
  const sent: Config[] = [];
  const pending: { resolve: (p: SettingsPayload) => void; reject: (e: unknown) => void }[] = [];
  const send = (config: Config) =>
    new Promise<SettingsPayload>((resolve, reject) => {
      sent.push(structuredClone(config));
      pending.push({ resolve, reject });
    });
  const answer = () => pending.shift()!.resolve({ config: structuredClone(sent[sent.length - 1 - pending.length]), notice: null, persistent: true });
  const refuse = (e: unknown) => pending.shift()!.reject(e);
  return { sent, pending, send, answer, refuse };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("settings saver", () => {
  it("sends two quick changes one after the other, the second carrying both", async () => {
    const b = backend();
    const accepted: SettingsPayload[] = [];
    const saver = new SettingsSaver(fixtures.settings.default().config, b.send, (p) => accepted.push(p));
    const first = saver.save("autoStop", (c) => void (c.dictation.autoStop = false));
    const second = saver.save("login", (c) => void (c.ui.openAtLogin = true));
    await tick();
    expect(b.sent).toHaveLength(1);
    b.answer();
    expect(await first).toBeNull();
    await tick();
    expect(b.sent).toHaveLength(2);
    expect([b.sent[1].dictation.autoStop, b.sent[1].ui.openAtLogin]).toEqual([false, true]);
    b.answer();
    expect(await second).toBeNull();
    expect(accepted.map((p) => p.config.ui.openAtLogin)).toEqual([false, true]);
  });

  it("is saving from the first change until the last answer or refusal, and tells its listeners at both ends", async () => {
    const b = backend();
    const saver = new SettingsSaver(fixtures.settings.default().config, b.send, () => {});
    const seen: boolean[] = [];
    saver.subscribe(() => seen.push(saver.saving));
    expect(saver.saving).toBe(false);
    const first = saver.save("theme", (c) => void (c.ui.theme = "dark"));
    const second = saver.save("login", (c) => void (c.ui.openAtLogin = true));
    await tick();
    b.answer();
    await first;
    await tick();
    expect(saver.saving).toBe(true);
    b.refuse(fixtures.error("settingsNotSaved"));
    await second;
    expect(saver.saving).toBe(false);
    expect(seen.filter((s, i) => i === 0 || s !== seen[i - 1])).toEqual([true, false]);
  });

  it("rolls a refused change back: later saves do not carry it, and its error stays at its control", async () => {
    const b = backend();
    const saver = new SettingsSaver(fixtures.settings.default().config, b.send, () => {});
    const refusal = fixtures.error("settingsNotSaved");
    const theme = saver.save("theme", (c) => void (c.ui.theme = "dark"));
    await tick();
    b.refuse(JSON.parse(JSON.stringify(refusal)));
    expect(await theme).toEqual(refusal);
    expect(saver.errorOf("theme")).toEqual(refusal);

    const login = saver.save("login", (c) => void (c.ui.openAtLogin = true));
    await tick();
    expect(b.sent[1].ui.theme).toBe("system");
    b.answer();
    await login;
    expect(saver.errorOf("theme")).toEqual(refusal);

    const again = saver.save("theme", (c) => void (c.ui.theme = "dark"));
    await tick();
    b.answer();
    await again;
    expect(saver.errorOf("theme")).toBeUndefined();
  });

  it("shows only the newest failure, of whichever control", async () => {
    const b = backend();
    const saver = new SettingsSaver(fixtures.settings.default().config, b.send, () => {});
    const a = saver.save("theme", (c) => void (c.ui.theme = "dark"));
    const l = saver.save("login", (c) => void (c.ui.openAtLogin = true));
    await tick();
    b.refuse("refused before the body ran");
    await a;
    await tick();
    b.refuse(fixtures.error("invalidSettings"));
    await l;
    expect(saver.errorOf("theme")).toBeUndefined();
    expect(saver.errorOf("login")?.kind).toBe("invalidSettings");
  });

  it("turns a plain refusal into the internal error and never rejects", async () => {
    const b = backend();
    const saver = new SettingsSaver(fixtures.settings.default().config, b.send, () => {});
    const p = saver.save("pause", (c) => void (c.segmenter.pauseMs = 700));
    await tick();
    b.refuse("invalid args `config` for command `set_settings`: missing field `holdMs`");
    const error = (await p) as AppError;
    expect([error.kind, error.messageKey]).toEqual(["internal", "errors.internal"]);
  });

  it("builds saves that have not started on a newer settings record", async () => {
    const b = backend();
    const saver = new SettingsSaver(fixtures.settings.default().config, b.send, () => {});
    const first = saver.save("autoStop", (c) => void (c.dictation.autoStop = false));
    const second = saver.save("login", (c) => void (c.ui.openAtLogin = true));
    await tick();
    const fromMenu = structuredClone(b.sent[0]);
    fromMenu.dictation.language = "de";
    saver.adopt(fromMenu);
    b.answer();
    await first;
    // the reply of the first save is the newest record once it arrives
    await tick();
    expect(b.sent[1].dictation.autoStop).toBe(false);
    b.answer();
    await second;
    saver.adopt(fromMenu);
    const third = saver.save("theme", (c) => void (c.ui.theme = "light"));
    await tick();
    expect([b.sent[2].dictation.language, b.sent[2].ui.theme]).toEqual(["de", "light"]);
    b.answer();
    await third;
  });

  it("does not let a change edit the record in force", async () => {
    const b = backend();
    const base = fixtures.settings.default().config;
    const saver = new SettingsSaver(base, b.send, () => {});
    const p = saver.save("vocabulary", (c) => void (c.dictation.vocabulary = "Kubernetes"));
    await tick();
    expect(base.dictation.vocabulary).toBe("");
    b.refuse(fixtures.error("invalidSettings"));
    await p;
  });
});

describe("debounced field", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("commits once, 300 ms after the last valid edit; an invalid edit drops the earlier one", () => {
    const commits: string[] = [];
    const f = new DebouncedField("30");
    f.edit("4"); // out of range: nothing scheduled
    vi.advanceTimersByTime(299);
    f.edit("45", () => commits.push("45"));
    vi.advanceTimersByTime(299);
    expect(commits).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(commits).toEqual(["45"]);
    f.edit("450", () => commits.push("450"));
    f.edit("4500");
    vi.advanceTimersByTime(1000);
    expect(commits).toEqual(["45"]);
    expect(f.value).toBe("4500");
  });

  it("commits at once on flush and when the control goes away", () => {
    const commits: string[] = [];
    const f = new DebouncedField("a");
    f.edit("b", () => commits.push("b"));
    f.flush();
    expect(commits).toEqual(["b"]);
    vi.advanceTimersByTime(1000);
    expect(commits).toEqual(["b"]);
    f.edit("c", () => commits.push("c"));
    f.dispose();
    expect(commits).toEqual(["b", "c"]);
  });

  it("follows the setting only while the user is not editing and nothing is scheduled", () => {
    const f = new DebouncedField("old");
    f.follow("from menu");
    expect(f.value).toBe("from menu");
    f.edit("typing", () => {});
    f.follow("event while typing");
    expect(f.value).toBe("typing");
    vi.advanceTimersByTime(300); // committed by the timer: still editing
    f.follow("reply");
    expect(f.value).toBe("typing");
    f.flush();
    f.follow("later change");
    expect(f.value).toBe("later change");
  });
});
