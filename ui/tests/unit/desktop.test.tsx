// The page on the desktop it runs on: with or without a tray, shortcuts from
// our own grab, the desktop's portal or none, the keyboard layout's key
// labels, sound settings or none, and the paste method of a Wayland session.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Status } from "../../src/ipc/types";
import { fixtures } from "../../testing/fixtures";
import { renderFrame, settle, text } from "./harness";

const idle = (change: Partial<Status> = {}): Status => ({ ...fixtures.status.idle(), ...change });
const withShortcuts = (shortcuts: Partial<Status["shortcuts"]>, change: Partial<Status> = {}) =>
  idle({ ...change, shortcuts: { ...fixtures.status.idle().shortcuts, ...shortcuts } });

function firstStart(status: Status, model: "ready" | "missing" = "ready") {
  const settings = fixtures.settings.default();
  settings.config.ui.onboardingDone = false;
  const models = fixtures.models();
  for (const r of models.rows) {
    r.active = r.id === "tiny-q5_1";
    if (r.active) r.status = { state: model };
  }
  return { settings, status, models };
}

async function openOnboardingStep(status: Status, name: RegExp) {
  const r = await renderFrame({ state: firstStart(status) });
  await settle(8);
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
  return r;
}

const next = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;

describe("without a tray", () => {
  it("offers Quit in the page and says once in the status view that there is no tray", async () => {
    const { fake } = await renderFrame({ state: { status: idle({ trayAvailable: false }) } });
    expect(screen.getAllByText(text("status.noTray"))).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(screen.queryByText(text("status.noTray"))).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Quit voxlane" }));
    await settle();
    expect(fake.callsOf("quit_app")).toEqual([{}]);
  });

  it("shows neither while a tray host is there, and follows the host coming and going", async () => {
    const { fake } = await renderFrame();
    expect(screen.queryByRole("button", { name: "Quit voxlane" })).toBeNull();
    expect(screen.queryByText(text("status.noTray"))).toBeNull();
    act(() => fake.setStatus(idle({ trayAvailable: false })));
    expect(screen.getByRole("button", { name: "Quit voxlane" })).toBeTruthy();
    act(() => fake.setStatus(idle()));
    expect(screen.queryByRole("button", { name: "Quit voxlane" })).toBeNull();
  });

  it("ends the onboarding without sending the user to a tray", async () => {
    const start = firstStart(idle({ trayAvailable: false, last: fixtures.status.last().last }));
    start.status.checks.microphone = "granted";
    start.models = fixtures.models();
    const { fake } = await renderFrame({ state: start });
    await settle(8);
    act(() => fake.setStatus({ ...start.status, last: { ...start.status.last!, text: "Hello." } }));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await settle();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("voxlane is ready");
    expect(screen.getByRole("note").textContent).toBe(text("status.noTray"));
    expect(screen.getByText(/Press .* in any app to dictate\. This desktop shows no tray icons/)).toBeTruthy();
    // The window is the program here: Close leaves the setup for the views
    // instead of closing it, and Quit is at hand all along.
    fireEvent.click(screen.getByRole("button", { name: "Quit voxlane" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(fake.callsOf("quit_app")).toEqual([{}]);
    expect(fake.callsOf("close_window")).toEqual([]);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Status");
  });
});

describe("shortcuts by their source", () => {
  it.each([
    ["our own grab: the layout's labels, not the stored keys", withShortcuts({}),
      { status: "Ctrl+Alt+Z", general: ["Ctrl Alt Z", "Ctrl Ö"], recorders: 2 }],
    ["the desktop's portal: its trigger texts", withShortcuts({ source: "portal", triggers: { dictation: "Ctrl+Alt+D", pasteLast: null } }),
      { status: "Ctrl+Alt+D", general: ["Ctrl+Alt+D", text("shortcut.desktopNotSet")], recorders: 0 }],
    ["none: the command to bind", withShortcuts({ source: "none" }),
      { status: "the key you bound to voxlane --toggle", general: ["voxlane --toggle", text("shortcut.unavailable")], recorders: 0 }],
  ])("%s", async (_, status, shown) => {
    const settings = fixtures.settings.default();
    settings.config.ui.onboardingDone = true;
    settings.config.dictation.hotkey = "Ctrl+Alt+Y";
    settings.config.dictation.pasteLastHotkey = "Ctrl+Semicolon";
    await renderFrame({ state: { status, settings, layout: { Y: "Z", Semicolon: "Ö" } } });
    expect(screen.getByRole("group", { name: `Dictation shortcut: ${shown.status}` })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await settle();
    const cards = document.querySelectorAll("section .card");
    const firstRow = (card: Element) => card.querySelector(".row")!;
    expect([firstRow(cards[0]), firstRow(cards[1])].map((r) => r.querySelector(".kc")?.getAttribute("aria-label") ?? r.lastElementChild!.textContent))
      .toEqual(shown.general);
    expect(screen.queryAllByRole("button", { name: /Record/ })).toHaveLength(shown.recorders);
  });

  it("tells where the desktop's shortcut is changed, and which command to bind without one", async () => {
    const { fake } = await renderFrame({ state: { status: withShortcuts({ source: "portal", triggers: { dictation: "Super+D", pasteLast: null } }) } });
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await settle();
    expect(screen.getAllByText(text("shortcut.desktopHint"))).toHaveLength(2);
    act(() => fake.setStatus(withShortcuts({ source: "none" })));
    expect(screen.getByText(text("shortcut.commandHint"))).toBeTruthy();
    expect(screen.getByText(text("shortcut.unavailableHint"))).toBeTruthy();
    expect(screen.getByText("voxlane --toggle").tagName).toBe("CODE");
  });

  it("names the shortcut in the empty history as the desktop holds it", async () => {
    const { fake } = await renderFrame({ state: { status: withShortcuts({ source: "none" }) } });
    fake.history.fill([]);
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await settle();
    expect(screen.getByText(/the key you bound to voxlane --toggle/)).toBeTruthy();
  });

  it.each([
    ["none", withShortcuts({ source: "none", failures: [{ role: "hotkey", shortcut: "Ctrl+Alt+Space", error: fixtures.error("shortcutInUse") }] }), "voxlane --toggle"],
    ["portal", withShortcuts({ source: "portal", triggers: { dictation: "Super+D", pasteLast: null } }), "Super+D"],
  ])("the onboarding's shortcut step with source %s shows what to use and lets the user go on", async (_, status, shown) => {
    status.checks.microphone = "granted";
    await openOnboardingStep(status, /Shortcut & language/);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Your shortcut and language");
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Record/ })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(next().disabled).toBe(false);
  });
});

describe("permission steps on this desktop", () => {
  it.each([
    ["microphone", 1, "Nothing to allow: voxlane can use the microphone"],
    ["accessibility", 2, "Nothing to allow: voxlane can paste in this X11 session"],
  ])("an X11 %s that needs no permission does not read as one allowed", async (_, steps, title) => {
    await renderFrame({ state: firstStart(idle(), "missing") });
    await settle(8);
    for (let i = 0; i < steps; i++) {
      fireEvent.click(next());
      await settle();
    }
    expect(screen.getByText(title)).toBeTruthy();
    expect(document.querySelector("main")!.textContent).not.toMatch(/allowed|Not needed|Open system settings/);
    expect(next().disabled).toBe(false);
  });

  it.each([
    [true, "Open sound settings", ["open_permission_settings"]],
    [false, undefined, []],
  ])("a denied microphone with sound settings %s", async (soundSettings, button, calls) => {
    const status = idle({ soundSettings });
    status.checks.microphone = "denied";
    const { fake } = await openOnboardingStep(status, /Microphone/);
    expect(screen.getByText("Microphone access is off")).toBeTruthy();
    if (button) fireEvent.click(screen.getByRole("button", { name: button }));
    else expect(screen.getByText(text("onboarding.micChoose"))).toBeTruthy();
    await settle();
    expect(fake.calls.filter((c) => c.name === "open_permission_settings").map((c) => c.name)).toEqual(calls);
    expect(screen.queryByRole("button", { name: /system settings/ })).toBeNull();
  });

  it.each([
    ["remoteDesktop", true, "Allowed by the desktop's remote input portal", "Your clipboard is put back right after each paste."],
    ["remoteDesktop", false, "Not allowed by the desktop yet", text("paste.portalNotYetHint")],
    ["wlroots", true, "Through the compositor's virtual keyboard", "Your clipboard is put back right after each paste."],
    ["none", false, "This desktop offers voxlane no way to paste", text("paste.noneHint")],
  ] as const)("on Wayland the paste step describes %s (ready %s), never the X11 check", async (method, ready, title, body) => {
    const status = idle({ session: "wayland", paste: { method, ready } });
    status.checks.microphone = "granted";
    status.checks.accessibility = ready ? "granted" : "denied";
    await openOnboardingStep(status, /Accessibility/);
    expect(screen.getByText(text("onboarding.axTextWayland"))).toBeTruthy();
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(body)).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/X11|XTEST/);
    expect(next().disabled).toBe(false);
  });

  it("on Wayland the status view's check names the paste method", async () => {
    await renderFrame({ state: { status: idle({ session: "wayland", paste: { method: "remoteDesktop", ready: false } }) } });
    const ax = document.getElementById("check-accessibility")!.parentElement!;
    expect(within(ax).getByText("Not allowed by the desktop yet")).toBeTruthy();
    expect(within(ax).queryByRole("button")).toBeNull();
    expect(ax.className).toBe("row check bad");
  });
});
