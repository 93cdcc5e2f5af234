import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { i18next } from "../../src/i18n/setup";
import { fixtures } from "../../testing/fixtures";
import { CALL_TIMEOUT_MS } from "../../src/ipc/commands";
import { renderFrame, renderOnClock, settle, text } from "./harness";

const meter = () => screen.getByRole("meter");
const PANE_FAILED = { kind: "permissionPaneFailed", messageKey: "errors.permissionPaneFailed", params: {}, detail: "exit 1" };
const fill = () => (meter().firstElementChild as HTMLElement).style.width;

describe("status view", () => {
  it("shows a failed start beside its button, which stays usable for another try", async () => {
    const { fake } = await renderFrame({}, (f) => f.failNext("toggle_dictation", PANE_FAILED));
    const start = screen.getByRole("button", { name: "Start dictation" }) as HTMLButtonElement;
    fireEvent.click(start);
    await settle();
    const row = start.closest(".row")!;
    expect(within(row as HTMLElement).getByRole("alert").textContent).toBe(text(PANE_FAILED.messageKey));
    expect(start.disabled).toBe(false);
    fireEvent.click(start);
    await settle();
    expect(fake.callsOf("toggle_dictation")).toHaveLength(2);
    expect(within(row as HTMLElement).queryByRole("alert")).toBeNull();
  });

  it("says beside the button that the program does not answer a start, once the wait is over", async () => {
    const { advance } = await renderOnClock({}, (f) => f.hold("toggle_dictation"));
    const start = screen.getByRole("button", { name: "Start dictation" }) as HTMLButtonElement;
    fireEvent.click(start);
    await advance(CALL_TIMEOUT_MS - 100);
    expect(within(start.closest(".row") as HTMLElement).queryByRole("alert")).toBeNull();
    await advance(200);
    expect(within(start.closest(".row") as HTMLElement).getByRole("alert").textContent).toBe(text("errors.notAnswering"));
    expect(start.disabled).toBe(false);
    vi.useRealTimers();
  });

  it("shows the heading and no meter while no status is held", async () => {
    await renderFrame({ state: { status: null } });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Status");
    expect(screen.queryByRole("meter")).toBeNull();
  });

  it("follows status events and shows the level only while listening", async () => {
    const { fake } = await renderFrame();
    expect(screen.getByText("Ready")).toBeTruthy();
    act(() => void fake.pushLevel(-20));
    expect(meter().getAttribute("aria-valuetext")).toBe("— dBFS");
    expect(fill()).toBe("0%");

    act(() => fake.setStatus(fixtures.status.recording()));
    expect(screen.getByText("Listening…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop" }).className).toBe("btn");
    act(() => void fake.pushLevel(-30.5));
    expect([meter().getAttribute("aria-valuenow"), meter().getAttribute("aria-valuetext"), fill()]).toEqual(["-30", "-30 dBFS", "50%"]);
    act(() => void fake.pushLevel(-61));
    expect([meter().getAttribute("aria-valuetext"), fill()]).toEqual(["-61 dBFS", "0%"]);
    act(() => void fake.pushLevel(0));
    expect(fill()).toBe("100%");

    const finalizing = fixtures.status.recording();
    finalizing.dictation = { state: "finalizing" };
    act(() => fake.setStatus(finalizing));
    expect(screen.getByText("Transcribing…")).toBeTruthy();
    expect(meter().getAttribute("aria-valuetext")).toBe("— dBFS");
    expect((screen.getByRole("button", { name: "Start dictation" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("starts and stops a dictation through the toggle", async () => {
    const { fake } = await renderFrame();
    fireEvent.click(screen.getByRole("button", { name: "Start dictation" }));
    await settle();
    expect(fake.callsOf("toggle_dictation")).toEqual([{}]);
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
  });

  it("offers the desktop's sound settings for a silent microphone where they exist", async () => {
    const { fake } = await renderFrame({ state: { status: fixtures.status.attention() } });
    expect(screen.getByText("No sound from the microphone.")).toBeTruthy();
    const fix = screen.getByRole("button", { name: "Open sound settings" });
    expect(fix.getAttribute("aria-describedby")).toBe("status-line");
    expect(screen.queryByRole("meter")).toBeNull();
    fake.failNext("open_permission_settings", PANE_FAILED);
    fireEvent.click(fix);
    await settle();
    expect(fake.callsOf("open_permission_settings")).toEqual([{ permission: "microphone" }]);
    expect(within(document.getElementById("status-line")!).getByRole("alert").textContent).toBe("The system settings could not be opened.");
  });

  it("points to the microphone choice where no sound settings program was found", async () => {
    const { fake } = await renderFrame({ state: { status: { ...fixtures.status.attention(), soundSettings: false } } });
    expect(screen.queryByRole("button", { name: /settings/ })).toBeNull();
    fireEvent.click(screen.getAllByRole("button", { name: "Choose a microphone" })[0]);
    await settle();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("General");
    expect(screen.getByLabelText("Microphone")).toBeTruthy();
    expect(fake.callsOf("open_permission_settings")).toEqual([]);
  });

  it("offers each check's fix and files its failure at the row", async () => {
    const { fake } = await renderFrame({ state: { status: fixtures.status.attention() } });
    const mic = document.getElementById("check-microphone")!.parentElement!;
    expect(mic.className).toBe("row check bad");
    expect(within(mic).getByText("Not asked yet")).toBeTruthy();
    fake.failNext("request_permission", PANE_FAILED);
    fireEvent.click(within(mic).getByRole("button", { name: "Allow…" }));
    await settle();
    expect(fake.callsOf("request_permission")).toEqual([{ permission: "microphone" }]);
    expect(within(mic).getByRole("alert").textContent).toBe("The system settings could not be opened.");

    // Linux has no settings pane for pasting: a denied check explains only.
    const ax = document.getElementById("check-accessibility")!.parentElement!;
    expect(within(ax).getByText("Not allowed")).toBeTruthy();
    expect(within(ax).queryByRole("button")).toBeNull();

    const model = document.getElementById("check-model")!.parentElement!;
    expect(within(model).getByText("large-v3-turbo q5_0 · not downloaded")).toBeTruthy();
    fireEvent.click(within(model).getByRole("button", { name: "Download a model" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Speech");
  });

  it("warns about the microphone fallback and lists the shortcuts that are not bound", async () => {
    await renderFrame({ state: { status: fixtures.status.attention() } });
    expect(screen.getByText(/The microphone “USB Audio Device Analog Stereo” is not connected/)).toBeTruthy();
    const failures = screen.getByRole("list", { name: "Shortcuts" });
    expect(within(failures).getByText("Paste last transcript")).toBeTruthy();
    expect(within(failures).getByText("Ctrl+Alt+V is in use by another app.")).toBeTruthy();
    fireEvent.click(within(failures).getByRole("button", { name: "Change…" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("General");
  });

  it("shows no fallback box without the key and no shortcut list without failures", async () => {
    await renderFrame();
    expect(screen.queryByText(/is not connected/)).toBeNull();
    expect(screen.queryByRole("list", { name: "Shortcuts" })).toBeNull();
    expect(screen.getByText("No dictation yet. Press the shortcut and speak.")).toBeTruthy();
  });

  it("shows the last dictation with its timings and copies it", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await renderFrame({ state: { status: fixtures.status.last() } });
    expect(screen.getByText("“Please send the quarterly report to Margarethe by Friday.”")).toBeTruthy();
    expect(screen.getByText("4.2 s audio · 3.7 s speech · 0.81 s transcribe (RTF 0.19) · pasted in 38 ms")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith("Please send the quarterly report to Margarethe by Friday.");
    expect(screen.getByText("Copied to the clipboard")).toBeTruthy();

    writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The text could not be copied.");
    expect(screen.queryByText("Copied to the clipboard")).toBeNull();
  });

  it("writes the latency with decimal commas in German", async () => {
    await renderFrame({ state: { status: fixtures.status.last(), systemLanguage: fixtures.systemLanguage.de() } });
    expect(i18next.language).toBe("de");
    expect(screen.getByText("4,2 s Audio · 3,7 s Sprache · 0,81 s Transkription (RTF 0,19) · eingefügt in 38 ms")).toBeTruthy();
  });

  it("shows the generic error text for an error kind the texts lack, never its key or detail", async () => {
    const status = fixtures.status.idle();
    status.dictation = { state: "error", error: { kind: "brandNew", messageKey: "errors.brandNew", params: {}, detail: "not shown" } };
    await renderFrame({ state: { status } });
    expect(screen.getByText(text("errors.internal"))).toBeTruthy();
    expect(screen.queryByText("errors.brandNew")).toBeNull();
    expect(screen.queryByText("not shown")).toBeNull();
  });
});
