import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { STATUS_POLL_MS, STATUS_TIMEOUT_MS } from "../../src/frame/sources";
import { CALL_TIMEOUT_MS } from "../../src/ipc/commands";
import { fixtures } from "../../testing/fixtures";
import { renderFrame, renderOnClock, settle, text } from "./harness";

describe("failures the page survives", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    ["without shortcuts", (s: Record<string, unknown>) => delete s.shortcuts],
    ["with a hotkey that is no list", (s: Record<string, unknown>) => (s.hotkey = "Alt+Space")],
    ["with an error state without its error", (s: Record<string, unknown>) => (s.dictation = { state: "error" })],
    ["with a dictation state it does not know", (s: Record<string, unknown>) => (s.dictation = { state: "dozing" })],
    ["with a permission state it does not know", (s: Record<string, unknown>) => ((s.checks as Record<string, unknown>).microphone = "maybe")],
    ["that is no object", () => "ready"],
    ["with a paste method it does not know", (s: Record<string, unknown>) => (s.paste = { method: "magic", ready: true })],
    ["with a tray flag that is no boolean", (s: Record<string, unknown>) => (s.trayAvailable = "no")],
    ["with a shortcut source it does not know", (s: Record<string, unknown>) => ((s.shortcuts as Record<string, unknown>).source = "dbus")],
  ])("a status-changed %s is dropped, and a correct one afterwards shows", async (_, spoil) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fake } = await renderFrame();
    const bad = fixtures.status.recording() as unknown as Record<string, unknown>;
    const replaced = spoil(bad);
    act(() => fake.emit("status-changed", typeof replaced === "string" ? replaced : bad));
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(screen.getByText(text("status.ready"))).toBeTruthy();
    act(() => fake.setStatus(fixtures.status.recording()));
    expect(screen.getByText(text("status.listening"))).toBeTruthy();
    expect(warn).toHaveBeenCalledWith("voxlane: a status of the wrong shape was dropped", expect.anything());
  });

  it("a status from a program without the desktop's fields reads as an X11 desktop with a tray", async () => {
    const { fake } = await renderFrame();
    const older = fixtures.status.recording() as unknown as Record<string, unknown>;
    for (const key of ["trayAvailable", "soundSettings", "session", "paste", "pasteLastHotkey"]) delete older[key];
    delete (older.shortcuts as Record<string, unknown>).source;
    delete (older.shortcuts as Record<string, unknown>).triggers;
    act(() => fake.emit("status-changed", older));
    expect(screen.getByText(text("status.listening"))).toBeTruthy();
    expect(screen.queryByRole("button", { name: text("app.quit") })).toBeNull();
    expect(screen.getByRole("group", { name: "Dictation shortcut: Ctrl+Alt+Space" })).toBeTruthy();
  });

  it("settings of the wrong shape change neither the theme nor the views", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fake } = await renderFrame();
    fireEvent.click(screen.getByRole("button", { name: "Appearance" }));
    const bad = structuredClone(fake.state.settings) as unknown as { config: Record<string, unknown> };
    delete bad.config.ui;
    act(() => fake.emit("settings-changed", bad));
    expect(screen.getByRole("radio", { name: "System" }).getAttribute("aria-checked")).toBe("true");
    expect(document.documentElement.dataset.theme).toBe("system");
  });

  it("a view that fails to draw shows a card with a way back; the navigation still works", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderFrame();
    // Every reply is checked before it is drawn, so the failure comes from
    // the page itself: the time of each row cannot be written.
    const proto = Intl.DateTimeFormat.prototype as unknown as { format: object };
    const formatter = vi.spyOn(proto, "format", "get").mockImplementation(() => {
      throw new RangeError("Invalid time value");
    });
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await settle();
    expect(screen.getByRole("heading", { name: text("app.viewFailed") })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Status" }));
    expect(screen.getByText(text("status.ready"))).toBeTruthy();
    formatter.mockRestore();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await settle();
    expect(screen.queryByRole("heading", { name: text("app.viewFailed") })).toBeNull();
    expect(screen.getAllByRole("listitem").length).toBeGreaterThan(0);
  });

  it("polls once the previous poll answered, shows that the program is not answering, and recovers", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fake, advance } = await renderOnClock();
    const polls = () => fake.callsOf("get_status").length;
    await advance(3 * STATUS_POLL_MS);
    const answered = polls();
    expect(answered).toBeGreaterThanOrEqual(3);
    fake.hold("get_status");
    await advance(10_000);
    expect(fake.held("get_status").length).toBeLessThanOrEqual(Math.ceil(10_000 / (STATUS_TIMEOUT_MS + STATUS_POLL_MS)) + 1);
    expect(screen.getByRole("alert").textContent).toBe(text("app.notAnswering"));
    fake.release("get_status");
    await advance(STATUS_POLL_MS);
    expect(screen.queryByRole("alert")).toBeNull();
    const after = polls();
    await advance(2 * STATUS_POLL_MS);
    expect(polls()).toBeGreaterThan(after);
  });

  it("a settings save without a reply times out at its control, and later saves still go out", async () => {
    const { fake, advance } = await renderOnClock();
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    for (let i = 0; i < 5; i++) await advance(10);
    fake.hold("set_settings");
    fireEvent.click(screen.getByRole("switch", { name: text("general.autoStop") }));
    await advance(CALL_TIMEOUT_MS);
    expect(screen.getByText(text("errors.notAnswering"))).toBeTruthy();
    fake.release("set_settings");
    await advance(0);
    fireEvent.click(screen.getByRole("switch", { name: text("general.autoStop") }));
    await advance(0);
    expect(fake.callsOf("set_settings")).toHaveLength(2);
  });

  it("an unchanged status draws nothing", async () => {
    const { advance, commits } = await renderOnClock();
    await advance(STATUS_POLL_MS);
    const before = commits();
    await advance(10 * STATUS_POLL_MS);
    expect(commits() - before).toBe(0);
  });
});
