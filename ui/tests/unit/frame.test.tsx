import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Frame } from "../../src/frame/Frame";
import { STATUS_POLL_MS, STATUS_PRESENCE_MS } from "../../src/frame/sources";
import { i18next } from "../../src/i18n/setup";
import { fixtures } from "../../testing/fixtures";
import { renderFrame, renderOnClock, settle, text } from "./harness";
import { colorScheme } from "./media";

const root = document.documentElement;

describe("page frame", () => {
  afterEach(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
    vi.restoreAllMocks();
  });

  it("outside the shell calls nothing and shows the development build with the system's appearance", async () => {
    colorScheme.set(true);
    render(
      <I18nextProvider i18n={i18next}>
        <Frame />
      </I18nextProvider>,
    );
    await settle();
    expect(screen.getByLabelText("Build").textContent).toBe("development build");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Status");
    expect([root.dataset.theme, root.dataset.mode]).toEqual(["system", "dark"]);
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("General");
    expect(screen.queryByRole("switch")).toBeNull();
  });

  it("starts the stamp, settings and status sources in the shell", async () => {
    const { fake } = await renderFrame();
    expect(fake.calls.slice(0, 4).map((c) => c.name).sort()).toEqual(["app_stamp", "get_status", "subscribe_level", "system_language"]);
    expect(fake.callsOf("get_settings")).toHaveLength(1);
    expect(screen.getByLabelText("Build").textContent).toBe("voxlane 0.12.0 (3f9c2d81a07b)");
    expect(fake.listenerCount("navigate")).toBe(1);
    expect(fake.listenerCount("settings-changed")).toBe(1);
    expect(fake.listenerCount("status-changed")).toBe(1);
    expect(screen.getByText("Ready")).toBeTruthy();
  });

  it.each([
    ["models", "Speech"],
    ["settings", "General"],
    ["changelog", "Changelog"],
  ])("a navigate event with %s shows %s", async (view, heading) => {
    const { fake } = await renderFrame();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    act(() => fake.emit("navigate", view));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(heading);
    expect(screen.getByRole("button", { name: heading }).getAttribute("aria-current")).toBe("page");
  });

  it("follows the system's dark preference live under theme system, and stops under light", async () => {
    const { fake } = await renderFrame();
    expect(root.dataset.mode).toBe("light");
    act(() => colorScheme.set(true));
    expect([root.dataset.theme, root.dataset.mode]).toEqual(["system", "dark"]);
    const light = structuredClone(fake.state.settings);
    light.config.ui.theme = "light";
    act(() => fake.emit("settings-changed", light));
    expect([root.dataset.theme, root.dataset.mode]).toEqual(["light", "light"]);
    act(() => colorScheme.set(false));
    act(() => colorScheme.set(true));
    expect(root.dataset.mode).toBe("light");
  });

  it("shows German texts for a German system and switches when the setting changes", async () => {
    const { fake } = await renderFrame({ state: { systemLanguage: fixtures.systemLanguage.de() } });
    expect(root.lang).toBe("de");
    expect(screen.getByRole("navigation").getAttribute("aria-label")).toBe("Bereiche");
    expect(screen.getByText("Bereit")).toBeTruthy();
    const english = structuredClone(fake.state.settings);
    english.config.ui.language = "en";
    await act(async () => fake.emit("settings-changed", english));
    expect(root.lang).toBe("en");
    expect(screen.getByText("Ready")).toBeTruthy();
  });

  it("warns and falls back to the system theme when the settings cannot be read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { FakeBackend } = await import("../../testing/fakeBackend");
    const fake = new FakeBackend().install(window);
    fake.failNext("get_settings", "state not managed");
    render(
      <I18nextProvider i18n={i18next}>
        <Frame />
      </I18nextProvider>,
    );
    await settle();
    expect(warn).toHaveBeenCalledWith("voxlane: the shell's settings are not available", expect.objectContaining({ kind: "internal", detail: "state not managed" }));
    expect(root.dataset.theme).toBe("system");
    fireEvent.click(screen.getByRole("button", { name: "Appearance" }));
    expect(screen.queryByRole("radiogroup")).toBeNull();
  });

  it("skips the status poll while the document is hidden; events still update the status", async () => {
    try {
      const { fake, advance } = await renderOnClock();
      const polls = fake.callsOf("get_status").length;
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      await advance(3000);
      expect(fake.callsOf("get_status").length).toBe(polls);
      act(() => fake.setStatus(fixtures.status.recording()));
      expect(screen.getByText(text("status.listening"))).toBeTruthy();
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      await advance(STATUS_POLL_MS);
      expect(fake.callsOf("get_status").length).toBe(polls + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("rests the status poll when nobody uses the window and asks at once when someone is back", async () => {
    try {
      const { fake, advance } = await renderOnClock();
      const polls = () => fake.callsOf("get_status").length;
      for (const [name, input] of [
        ["key", () => fireEvent.keyDown(window, { key: "Shift" })],
        ["pointer", () => fireEvent.pointerMove(window)],
        ["showing", () => fireEvent(document, new Event("visibilitychange"))],
      ] as const) {
        await advance(STATUS_PRESENCE_MS);
        const rested = polls();
        await advance(10 * STATUS_POLL_MS);
        expect(polls(), name).toBe(rested);
        input();
        expect(polls(), name).toBe(rested + 1);
        await advance(STATUS_POLL_MS);
        expect(polls(), name).toBe(rested + 2);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("drops replies and undoes registrations that arrive after the frame went", async () => {
    const { FakeBackend } = await import("../../testing/fakeBackend");
    const fake = new FakeBackend().install(window);
    fake.hold("get_settings").hold("app_stamp");
    const { unmount } = render(
      <I18nextProvider i18n={i18next}>
        <Frame />
      </I18nextProvider>,
    );
    await settle();
    unmount();
    fake.release("get_settings").release("app_stamp");
    await settle();
    expect(fake.listenerCount("settings-changed")).toBe(0);
    expect(root.dataset.theme).toBeUndefined();
  });

  it("removes every listener when the frame goes", async () => {
    const { fake, unmount } = await renderFrame();
    unmount();
    expect(["navigate", "settings-changed", "status-changed"].map((e) => fake.listenerCount(e))).toEqual([0, 0, 0]);
  });

  it("a refused call becomes the internal error in the view that made it", async () => {
    const { fake } = await renderFrame({ state: { status: fixtures.status.last() } });
    fake.failNext("paste_last_again", "command paste_last_again not allowed");
    fireEvent.click(screen.getByRole("button", { name: "Paste again" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");
  });
});
