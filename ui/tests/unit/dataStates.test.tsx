import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SETTINGS_RETRY_MS, STATUS_POLL_MS } from "../../src/frame/sources";
import { i18next } from "../../src/i18n/setup";
import { LOADING_DELAY_MS } from "../../src/shared/StateCard";
import type { FakeBackend } from "../../testing/fakeBackend";
import { fixtures } from "../../testing/fixtures";
import { renderFrame, renderOnClock, settle, text } from "./harness";

// How a command goes wrong: a reply that is no JSON, a reply of the wrong
// shape, a failure of the command, or no reply at all.
type Mode = "unreadable" | "wrongShape" | "error" | "never";

const WRONG: Record<string, unknown> = {
  get_settings: { config: null, notice: null, persistent: true },
  get_status: { ...fixtures.status.idle(), dictation: { state: "singing" } },
  history_state: "locked",
  history_list: { entries: null, next: null },
  list_models: null,
  list_input_devices: { devices: [] },
  app_stamp: { version: 12 },
};

const FAILURE = { kind: "historyFailed", messageKey: "errors.historyFailed", params: {}, detail: "disk I/O error" };

/** Makes one command go wrong until the returned operation heals it. */
function breakCommand(fake: FakeBackend, name: string, mode: Mode): () => void {
  const invoke = fake.bridge.invoke;
  let broken = true;
  fake.bridge.invoke = (n, args) => {
    if (n !== name || !broken) return invoke(n, args);
    fake.calls.push({ name: n, args: JSON.parse(args), at: performance.now() });
    switch (mode) {
      case "unreadable":
        return Promise.resolve("{\"rows\": [");
      case "wrongShape":
        return Promise.resolve(JSON.stringify(WRONG[name]));
      case "error":
        return Promise.reject(JSON.stringify(FAILURE));
      case "never":
        return new Promise<string>(() => {});
    }
  };
  return () => void (broken = false);
}

async function open(command: string, mode: Mode) {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  let heal = () => {};
  const r = await renderFrame({}, (fake) => void (heal = breakCommand(fake, command, mode)));
  return { ...r, heal };
}

const errorShown = (mode: Mode) => (mode === "error" ? text(FAILURE.messageKey) : text("errors.internal"));

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("a page without its data says why", () => {
  // page, command that fails, the title of the failure, what shows once the command answers
  const cases: [string, string, string, () => HTMLElement][] = [
    ["Status", "get_status", "app.statusFailed", () => screen.getByText(text("status.ready"))],
    ["General", "get_settings", "app.settingsFailed", () => screen.getByRole("switch", { name: text("general.autoStop") })],
    ["Appearance", "get_settings", "app.settingsFailed", () => screen.getByRole("radiogroup")],
    ["History", "get_settings", "app.settingsFailed", () => screen.getByText("3 of 3 transcriptions")],
    ["History", "history_state", "app.historyFailed", () => screen.getByText("3 of 3 transcriptions")],
    ["History", "history_list", "app.historyFailed", () => screen.getByText("3 of 3 transcriptions")],
    ["Speech", "list_models", "app.modelsFailed", () => screen.getByRole("list", { name: text("speech.models") })],
  ];
  const modes: Mode[] = ["unreadable", "wrongShape", "error"];

  it.each(cases.flatMap(([page, command, title, healthy]) => modes.map((mode) => [page, command, mode, title, healthy] as const)))(
    "%s with %s %s: the failure's text and a Retry that brings the data",
    async (page, command, mode, title, healthy) => {
      const { heal } = await open(command, mode);
      fireEvent.click(screen.getByRole("button", { name: page }));
      await settle(8);
      const card = screen.getByRole("region", { name: text(title) });
      expect(within(card).getByText(errorShown(mode))).toBeTruthy();
      expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(page === "History" ? text("nav.history") : page);
      heal();
      fireEvent.click(within(card).getByRole("button", { name: text("app.retry") }));
      await settle(8);
      expect(healthy()).toBeTruthy();
      expect(screen.queryByRole("region", { name: text(title) })).toBeNull();
    },
  );

  it.each([
    ["Status", "get_status"],
    ["General", "get_settings"],
    ["History", "history_state"],
    ["History", "history_list"],
    ["Speech", "list_models"],
  ])("%s waiting for %s says it is loading only after a short wait, and never shows a count", async (page, command) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { advance } = await renderOnClock({}, (fake) => void breakCommand(fake, command, "never"));
    fireEvent.click(screen.getByRole("button", { name: page }));
    await advance(LOADING_DELAY_MS - 100);
    expect(screen.queryByText(text("app.loading"))).toBeNull();
    // the list's wait starts only once the history's state has come
    await advance(1000);
    // settings pages also hold the saving notice's empty live region
    expect(screen.getAllByRole("status").map((e) => e.textContent)).toContain(text("app.loading"));
    expect(screen.queryByText(/of \d+ transcriptions|of NaN/)).toBeNull();
  });

  it("a status poll that fails at once names the program as not answering, like one that times out", async () => {
    const { fake, advance } = await renderOnClock();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(screen.queryByRole("alert")).toBeNull();
    fake.failNext("get_status", FAILURE);
    await advance(STATUS_POLL_MS);
    expect(screen.getByRole("alert").textContent).toBe(text("app.notAnswering"));
    expect(screen.getByText(text("status.ready"))).toBeTruthy();
    await advance(STATUS_POLL_MS);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a status that answers null says that none came yet", async () => {
    await renderFrame({ state: { status: null } });
    expect(screen.getByRole("region", { name: text("app.statusNone") })).toBeTruthy();
  });
});

describe("the settings source", () => {
  it("listens to settings-changed before it reads, and a failed system language does not stop it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const settings = fixtures.settings.default();
    settings.config.ui.onboardingDone = true;
    settings.config.ui.language = "de";
    const listening: number[] = [];
    await renderFrame({ state: { settings } }, (fake) => {
      const invoke = fake.bridge.invoke;
      fake.bridge.invoke = (n, a) => {
        if (n === "get_settings") listening.push(fake.listenerCount("settings-changed"));
        return invoke(n, a);
      };
      fake.failNext("system_language", FAILURE);
    });
    expect(listening).toEqual([1]);
    expect(i18next.language).toBe("de");
    fireEvent.click(screen.getByRole("button", { name: "Allgemein" }));
    expect(screen.getByRole("switch", { name: text("general.autoStop", {}, "de") })).toBeTruthy();
    await act(() => i18next.changeLanguage("en"));
  });

  it("never waits for the system's language: settings come while it hangs, and its late answer still counts", async () => {
    const settings = fixtures.settings.default();
    settings.config.ui.onboardingDone = true;
    const { fake } = await renderFrame({ state: { settings, systemLanguage: fixtures.systemLanguage.de() } }, (f) => f.hold("system_language"));
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(screen.getByRole("switch", { name: text("general.autoStop") })).toBeTruthy();
    act(() => void fake.release("system_language"));
    await settle();
    expect(i18next.language).toBe("de");
    expect(screen.getByRole("switch", { name: text("general.autoStop", {}, "de") })).toBeTruthy();
    await act(() => i18next.changeLanguage("en"));
  });

  it("keeps the language and theme it started in where the program cannot say", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const root = document.documentElement;
    Object.assign(root.dataset, { theme: "dark", mode: "dark" });
    root.lang = "de";
    await act(() => i18next.changeLanguage("de"));
    await renderFrame({}, (fake) => {
      for (const name of ["system_language", "get_settings", "get_status", "app_stamp"]) for (let i = 0; i < 5; i++) fake.failNext(name, FAILURE);
    });
    expect([root.lang, root.dataset.theme, root.dataset.mode, i18next.language]).toEqual(["de", "dark", "dark", "de"]);
    expect(screen.getByRole("button", { name: text("nav.history", {}, "de") })).toBeTruthy();
    await act(() => i18next.changeLanguage("en"));
  });

  it("reads again with growing waits, and a settings-changed event meanwhile ends the failure", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { advance, fake: frameFake } = await renderOnClock({}, (fake) => {
      for (let i = 0; i < 10; i++) fake.failNext("get_settings", FAILURE);
    });
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await advance(0);
    const reads = () => frameFake.callsOf("get_settings").length;
    const first = reads();
    expect(screen.getByRole("region", { name: text("app.settingsFailed") })).toBeTruthy();
    await advance(SETTINGS_RETRY_MS[0]);
    expect(reads()).toBe(first + 1);
    // the first read failed within the frame's first 50 ms: the next wait is longer
    await advance(SETTINGS_RETRY_MS[1] - 500);
    expect(reads()).toBe(first + 1);
    await advance(600);
    expect(reads()).toBe(first + 2);
    act(() => frameFake.emit("settings-changed", frameFake.state.settings));
    await advance(0);
    expect(screen.getByRole("switch", { name: text("general.autoStop") })).toBeTruthy();
    await advance(60_000);
    expect(reads()).toBe(first + 2);
  });
});

describe("a reply with one bad field keeps its neighbours", () => {
  it("a microphone list that cannot be read leaves the other general settings in place", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fake } = await renderFrame();
    fake.handle("list_input_devices", () => ({ devices: [] }));
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await settle();
    expect(screen.getByText(text("errors.internal"))).toBeTruthy();
    for (const name of [text("general.autoStop")]) expect(screen.getByRole("switch", { name })).toBeTruthy();
    expect(screen.getByLabelText(text("general.pause"))).toBeTruthy();
    expect(screen.getByLabelText(text("general.maxLength"))).toBeTruthy();
  });

  it("a microphone that cannot be read is left out of the list; the others stay", async () => {
    const { fake } = await renderFrame();
    fake.handle("list_input_devices", () => [...fake.state.devices, { id: 7, description: null }]);
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await settle();
    const options = Array.from(screen.getByLabelText(text("general.microphone")).querySelectorAll("option"));
    expect(options).toHaveLength(fake.state.devices.length + 1);
  });

  it("a history state with an unreadable count shows the listed entries, never NaN", async () => {
    const { fake } = await renderFrame();
    fake.handle("history_state", () => ({ ...fake.history.state, count: "three" }));
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await settle(8);
    expect(screen.getByText("3 of 3 transcriptions")).toBeTruthy();
  });

  it("an entry whose item cannot be read is listed as unreadable between its neighbours", async () => {
    const { fake } = await renderFrame();
    const list = fake.history.entries.filter((e) => e.kind === "item");
    const broken = { kind: "item", item: { ...list[0].item, id: 42, text: null } };
    fake.handle("history_list", () => ({ entries: [list[0], broken, list[1]], next: null }));
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await settle(8);
    const rows = screen.getAllByRole("listitem").filter((li) => li.classList.contains("history-hitem"));
    expect(rows).toHaveLength(3);
    expect(within(rows[1]).getByText(text("errors.historyItemUnreadable", { id: "42" }))).toBeTruthy();
  });

  it("a build stamp of the wrong shape shows the development build text", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await renderFrame({}, (fake) => void (fake.state.stamp = { version: 12 } as never));
    expect(screen.getByText(text("app.buildUnknown"))).toBeTruthy();
    expect(screen.queryByText(/undefined/)).toBeNull();
  });

  it("an error whose text this page lacks shows the generic text at its control", async () => {
    const { fake } = await renderFrame();
    fireEvent.click(screen.getByRole("button", { name: "Appearance" }));
    fake.failNext("set_settings", { kind: "brandNew", messageKey: "errors.brandNew", params: {} });
    fireEvent.click(screen.getByRole("radio", { name: text("appearance.dark") }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(text("errors.internal"));
  });
});
