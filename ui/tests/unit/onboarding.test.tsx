import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Status } from "../../src/ipc/types";
import type { FakeBackend } from "../../testing/fakeBackend";
import { stepDownload } from "../../testing/fakeHistory";
import { fixtures } from "../../testing/fixtures";
import { renderFrame, settle, text } from "./harness";

function firstStart() {
  const settings = fixtures.settings.default();
  settings.config.dictation.model = "tiny-q5_1";
  const status = fixtures.status.idle();
  status.checks.microphone = "notDetermined";
  status.checks.accessibility = "notDetermined";
  const models = fixtures.models();
  for (const r of models.rows) {
    r.active = r.id === "tiny-q5_1";
    r.status = { state: "missing" };
  }
  return { settings, status, models };
}

const next = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
const hint = () => document.querySelector(".onboarding-foot .onboarding-hint")!.textContent;
function update(fake: FakeBackend, change: (s: Status) => void) {
  const s = structuredClone(fake.state.status!);
  change(s);
  act(() => fake.setStatus(s));
}

// A trial take that ends with a new last dictation.
async function dictateText(fake: FakeBackend) {
  update(fake, (s) => void (s.dictation = { state: "recording", mode: "toggle" }));
  await settle();
  expect(screen.getByText("Listening…")).toBeTruthy();
  update(fake, (s) => {
    s.dictation = { state: "idle" };
    s.last = fixtures.status.last().last;
  });
  await settle();
  expect(screen.getByText("It works. The text was pasted where your cursor was.")).toBeTruthy();
}

describe("onboarding", () => {
  it("says that the model list failed, with a Retry that opens the first step", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const FAILED = { kind: "modelsFailed", messageKey: "errors.historyFailed", params: {}, detail: "" };
    await renderFrame({ state: firstStart() }, (f) => f.failNext("list_models", FAILED));
    const card = screen.getByRole("region", { name: text("app.modelsFailed") });
    expect(card.textContent).toContain(text("errors.historyFailed"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(text("onboarding.title"));
    fireEvent.click(within(card).getByRole("button", { name: text("app.retry") }));
    await settle();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(text("onboarding.welcomeTitle"));
    vi.restoreAllMocks();
  });

  it("the model step says that the offer failed, and brings the rows with Retry", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const state = firstStart();
    state.status.checks.microphone = "granted";
    state.status.checks.accessibility = "granted";
    await renderFrame({ state }, (f) => f.failNext("onboarding_models", { kind: "internal", messageKey: "errors.internal", params: {}, detail: "" }));
    for (let i = 0; i < 3 && screen.getByRole("heading", { level: 2 }).textContent !== text("onboarding.modelTitle"); i++) {
      fireEvent.click(next());
      await settle();
    }
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(text("onboarding.modelTitle"));
    const card = screen.getByRole("region", { name: text("app.modelsFailed") });
    expect(document.querySelector(".spin")).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: text("app.retry") }));
    await settle();
    expect(screen.getByRole("list", { name: text("speech.models") })).toBeTruthy();
    vi.restoreAllMocks();
  });

  it("walks from the welcome to done with a trial dictation and a model download", async () => {
    const { fake } = await renderFrame({ state: firstStart() });
    await settle(8);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Dictate into any app");
    expect(screen.getByText("Press Ctrl+Alt+Space and speak")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Microphone/ }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(next());
    await settle();
    expect(hint()).toBe("Allow the microphone to continue.");
    expect(next().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Allow microphone" }));
    await settle();
    expect(fake.callsOf("request_permission")).toEqual([{ permission: "microphone" }]);
    expect(screen.getByText("Your system is asking you. Choose “Allow”.")).toBeTruthy();
    update(fake, (s) => void (s.checks.microphone = "granted"));
    await settle();
    expect(screen.getByText("Microphone allowed")).toBeTruthy();
    fireEvent.click(next());
    await settle();
    update(fake, (s) => void (s.checks.accessibility = "notNeeded"));
    await settle();
    fireEvent.click(next());
    await settle(8);
    // The model step: the recommendation is saved once, then downloaded.
    expect(fake.callsOf("set_settings").map((a) => (a.config as { dictation: { model: string } }).dictation.model)).toEqual(["large-v3-turbo-q5_0"]);
    expect(screen.getByText("Recommended for this computer: large-v3-turbo q5_0")).toBeTruthy();
    expect(document.querySelectorAll(".onboarding-content li.row, .onboarding-content .card > li").length).toBe(2);
    expect(hint()).toBe("A model is needed to dictate.");
    fireEvent.click(screen.getAllByRole("button", { name: "Download" })[1]);
    await settle();
    expect(fake.callsOf("download_model")).toEqual([{ name: "large-v3-turbo-q5_0" }]);
    act(() => stepDownload(fake, "large-v3-turbo-q5_0", 300_000_000));
    await settle();
    expect(next().disabled).toBe(true);
    act(() => stepDownload(fake, "large-v3-turbo-q5_0", 1e12));
    await settle();
    expect(screen.getByText("large-v3-turbo q5_0 is ready")).toBeTruthy();
    fireEvent.click(next());
    await settle();
    expect(hint()).toBe("Step 5 of 6");
    fireEvent.change(screen.getByLabelText("Dictation language"), { target: { value: "de" } });
    await settle();
    expect(fake.state.settings.config.dictation.language).toBe("de");
    fireEvent.click(next());
    await settle();
    expect(fake.callsOf("begin_trial")).toHaveLength(1);
    const done = screen.getByRole("button", { name: "Done" }) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    await dictateText(fake);
    // Back and forth keeps the first baseline and sends no second begin_trial.
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await settle();
    fireEvent.click(next());
    await settle();
    expect(fake.callsOf("begin_trial")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await settle();
    expect(fake.state.settings.config.ui.onboardingDone).toBe(true);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("voxlane lives in the system tray now");
    const rail = screen.getByRole("navigation", { name: "Setup steps" });
    expect([...rail.querySelectorAll("button")].every((b) => b.disabled && b.className === "onboarding-done")).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Open voxlane at login" }));
    await settle();
    expect(fake.state.settings.config.ui.openAtLogin).toBe(true);
    fake.failNext("close_window", "window gone");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(fake.callsOf("close_window")).toHaveLength(1);
    expect(document.querySelector(".frame")).not.toBeNull();
  });

  it("a trial take that ends without text says so, and the user tries again or finishes", async () => {
    const start = firstStart();
    start.status.checks.microphone = "granted";
    start.status.checks.accessibility = "notNeeded";
    start.models = fixtures.models();
    const { fake } = await renderFrame({ state: start });
    await settle(8);
    const done = () => screen.getByRole("button", { name: "Done" }) as HTMLButtonElement;
    expect(done().disabled).toBe(true);
    for (const state of ["recording", "finalizing", "idle"] as const) {
      update(fake, (s) => void (s.dictation = state === "recording" ? { state, mode: "toggle" } : { state }));
      await settle();
    }
    expect(screen.getByText("That take gave no text")).toBeTruthy();
    expect(screen.getByText(/Press Ctrl\+Alt\+Space and speak again, or choose Done to finish/)).toBeTruthy();
    expect(done().disabled).toBe(false);
    expect(hint()).toBe("Step 6 of 6");

    await dictateText(fake);
    expect(screen.queryByText("That take gave no text")).toBeNull();
    fireEvent.click(done());
    await settle();
    expect(fake.state.settings.config.ui.onboardingDone).toBe(true);
  });

  it("a ready setup starts at the trial and a failed done save stays with its error", async () => {
    const start = firstStart();
    start.status.checks.microphone = "granted";
    start.status.checks.accessibility = "granted";
    start.models = fixtures.models();
    start.status.last = fixtures.status.last().last;
    const { fake } = await renderFrame({ state: start });
    await settle(8);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Try it");
    expect(fake.callsOf("begin_trial")).toHaveLength(1);
    // The same last dictation as when the step was entered does not count.
    update(fake, (s) => void (s.last = fixtures.status.last().last));
    await settle();
    expect((screen.getByRole("button", { name: "Done" }) as HTMLButtonElement).disabled).toBe(true);
    update(fake, (s) => void (s.last = { ...fixtures.status.last().last!, text: "Another one." }));
    await settle();
    fake.failNext("set_settings", fixtures.error("settingsNotSaved"));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await settle();
    expect(hint()).toBe("The settings could not be saved.");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Try it");
  });
});
