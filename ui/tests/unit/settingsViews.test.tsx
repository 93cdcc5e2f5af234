import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FakeBackend } from "../../testing/fakeBackend";
import { fixtures } from "../../testing/fixtures";
import { renderFrame, settle } from "./harness";

async function openPage(name: string, options: Parameters<typeof renderFrame>[0] = {}) {
  const r = await renderFrame(options);
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
  return r;
}

const key = (code: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { code, key: code, ...init });
const lastConfig = (fake: FakeBackend) => (fake.callsOf("set_settings").at(-1)!.config as ReturnType<typeof fixtures.settings.default>["config"]);

describe("appearance settings", () => {
  it("saves the theme, applies it from the reply, and saves the chosen one again", async () => {
    const { fake } = await openPage("Appearance");
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await settle();
    expect(lastConfig(fake).ui.theme).toBe("dark");
    expect(document.documentElement.dataset.mode).toBe("dark");
    expect(screen.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await settle();
    expect(fake.callsOf("set_settings")).toHaveLength(2);
  });

  it("rolls a refused change back and keeps its error until the same control saves", async () => {
    const { fake } = await openPage("Appearance");
    fake.failNext("set_settings", fixtures.error("settingsNotSaved"));
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await settle();
    expect(screen.getByRole("radio", { name: "System" }).getAttribute("aria-checked")).toBe("true");
    expect(document.documentElement.dataset.theme).toBe("system");
    expect(screen.getByRole("alert").textContent).toBe("The settings could not be saved.");

    fireEvent.click(screen.getByRole("switch", { name: "Open at login" }));
    await settle();
    expect(lastConfig(fake).ui).toMatchObject({ theme: "system", openAtLogin: true });
    expect(screen.getByRole("switch", { name: "Open at login" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("The settings could not be saved.");

    fireEvent.click(screen.getByRole("radio", { name: "Light" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("switches the interface language when the reply is adopted", async () => {
    await openPage("Appearance");
    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "de" } });
    await settle();
    expect(document.documentElement.lang).toBe("de");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Darstellung");
  });

  it.each([
    [fixtures.settings.newerVersion(), "These settings were written by a newer voxlane. Your changes apply now but are not saved."],
    [
      fixtures.settings.unreadable(),
      "The settings file could not be read, so voxlane started on its defaults. The old file was kept as /home/user/.config/com.velkorin.voxlane/settings.json.unreadable-20261217T053512Z.",
    ],
  ])("shows the notice above the page and still applies changes", async (settings, notice) => {
    settings.config.ui.onboardingDone = true;
    const { fake } = await openPage("Appearance", { state: { settings } });
    expect(screen.getAllByRole("status")[0].textContent).toBe(notice);
    fireEvent.click(screen.getByRole("switch", { name: "Open at login" }));
    await settle();
    expect(screen.getByRole("switch", { name: "Open at login" }).getAttribute("aria-checked")).toBe("true");
    expect(fake.state.settings.persistent).toBe(settings.persistent);
  });
});

describe("general settings", () => {
  it("records a shortcut: suspends, checks, saves and resumes", async () => {
    const { fake } = await openPage("General");
    fireEvent.click(screen.getByRole("button", { name: "Record new shortcut" }));
    await settle();
    expect(fake.state.suspended).toBe(true);
    expect(screen.getByText("Press the new shortcut… · Esc cancels")).toBeTruthy();

    key("ShiftLeft", { shiftKey: true });
    key("KeyA", { shiftKey: true, key: "a" });
    expect(screen.getByRole("alert").textContent).toBe("A needs a modifier such as Ctrl, Alt or Super.");

    key("MetaLeft", { metaKey: true });
    key("KeyD", { metaKey: true, shiftKey: true });
    await settle();
    expect(fake.callsOf("check_shortcut")).toEqual([{ role: "hotkey", shortcut: "Shift+Super+D" }]);
    expect(lastConfig(fake).dictation.hotkey).toBe("Shift+Super+D");
    expect(fake.callsOf("resume_shortcuts")).toHaveLength(1);
    expect(fake.state.suspended).toBe(false);
    expect(screen.getByRole("img", { name: "Shift Super D" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("takes the combination pressed as soon as the prompt shows", async () => {
    const { fake } = await openPage("General");
    // A user, not the test library: no flush of pending effects between the
    // prompt appearing and the keys.
    screen.getByRole("button", { name: "Record shortcut" }).click();
    while (!screen.queryByText(/Press the new shortcut/)) await new Promise((r) => setTimeout(r, 0));
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyV", key: "v", ctrlKey: true, altKey: true }));
    await settle();
    expect(fake.callsOf("check_shortcut")).toEqual([{ role: "pasteLast", shortcut: "Ctrl+Alt+V" }]);
    expect(screen.getByRole("img", { name: "Ctrl Alt V" })).toBeTruthy();
  });

  it("keeps listening after a refused combination and stops on Esc", async () => {
    const { fake } = await openPage("General");
    fireEvent.click(screen.getByRole("button", { name: "Record new shortcut" }));
    await settle();
    key("KeyT", { ctrlKey: true, altKey: true });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Ctrl+Alt+T is in use by another app.");
    expect(fake.callsOf("set_settings")).toHaveLength(0);
    key("Enter");
    expect(screen.getByRole("alert").textContent).toBe("Enter needs a modifier such as Ctrl, Alt or Super.");
    key("Escape");
    await settle();
    expect(fake.callsOf("resume_shortcuts")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Record new shortcut" })).toBeTruthy();
  });

  it("shows why the shortcuts could not be suspended and does not listen", async () => {
    const { fake } = await openPage("General");
    fake.failNext("suspend_shortcuts", "command suspend_shortcuts not allowed");
    fireEvent.click(screen.getByRole("button", { name: "Record new shortcut" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");
    expect(screen.queryByText(/Press the new shortcut/)).toBeNull();
  });

  it("shows a failure that resuming reports for the recorder's role", async () => {
    const { fake } = await openPage("General");
    fake.state.resumeFailures = [{ role: "hotkey", shortcut: "Alt+Space", error: fixtures.error("shortcutInUse") }];
    fireEvent.click(screen.getByRole("button", { name: "Record new shortcut" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Ctrl+Alt+T is in use by another app.");
  });

  it("resumes the shortcuts when the page is left while recording", async () => {
    const { fake } = await openPage("General");
    fireEvent.click(screen.getAllByRole("button", { name: "Record shortcut" })[0]);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Status" }));
    await settle();
    expect(fake.callsOf("resume_shortcuts")).toHaveLength(1);
    expect(fake.state.suspended).toBe(false);
  });

  it("records and clears the paste-last shortcut", async () => {
    const { fake } = await openPage("General");
    fireEvent.click(screen.getByRole("button", { name: "Record shortcut" }));
    await settle();
    key("KeyV", { ctrlKey: true, shiftKey: true });
    await settle();
    expect(lastConfig(fake).dictation.pasteLastHotkey).toBe("Ctrl+Shift+V");
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    await settle();
    expect(lastConfig(fake).dictation.pasteLastHotkey).toBeNull();
    expect(fake.callsOf("check_shortcut")).toHaveLength(1);
    expect(screen.getByText("Not set")).toBeTruthy();
  });

  it("saves the maximum length once after typing, never an invalid one, and at once on leaving", async () => {
    const { fake } = await openPage("General");
    const field = screen.getByLabelText("Maximum length") as HTMLInputElement;
    expect(field.value).toBe("30");
    fireEvent.input(field, { target: { value: "4" } });
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("Between 5 and 120 seconds.");
    fireEvent.input(field, { target: { value: "45" } });
    await waitFor(() => expect(fake.callsOf("set_settings")).toHaveLength(1), { timeout: 1000 });
    expect(lastConfig(fake).segmenter.maxMs).toBe(45000);
    fireEvent.input(field, { target: { value: "121" } });
    fireEvent.blur(field);
    fireEvent.input(field, { target: { value: "120" } });
    fireEvent.blur(field);
    await settle();
    expect(fake.callsOf("set_settings").map((a) => (a.config as { segmenter: { maxMs: number } }).segmenter.maxMs)).toEqual([45000, 120000]);
  });

  it("shows a stored 30.5 s as invalid until corrected", async () => {
    const settings = fixtures.settings.default();
    settings.config.ui.onboardingDone = true;
    settings.config.segmenter.maxMs = 30500;
    await openPage("General", { state: { settings } });
    expect((screen.getByLabelText("Maximum length") as HTMLInputElement).value).toBe("30.5");
    expect(screen.getByLabelText("Maximum length").getAttribute("aria-invalid")).toBe("true");
  });

  it("saves the pause slider rounded to whole milliseconds when released, and disables it without auto-stop", async () => {
    const { fake } = await openPage("General");
    const slider = screen.getByLabelText("Pause length") as HTMLInputElement;
    expect(screen.getByText("0.9 s")).toBeTruthy();
    fireEvent.input(slider, { target: { value: "1.2" } });
    fireEvent.pointerUp(slider);
    await settle();
    expect(lastConfig(fake).segmenter.pauseMs).toBe(1200);
    fireEvent.click(screen.getByRole("switch", { name: "Stop after a pause" }));
    await settle();
    expect(slider.disabled).toBe(true);
  });

  it("lists the microphones with the default named and a configured one that is gone", async () => {
    const settings = fixtures.settings.default();
    settings.config.ui.onboardingDone = true;
    settings.config.audio.inputDevice = "pulse:alsa_input.usb-old";
    const { fake } = await openPage("General", { state: { settings } });
    const select = screen.getByLabelText("Microphone") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual([
      "System default (Built-in Audio Analog Stereo)",
      "Built-in Audio Analog Stereo",
      "Yeti Stereo Microphone Analog Stereo",
      "pulse:alsa_input.usb-old (not connected)",
    ]);
    expect(select.value).toBe("pulse:alsa_input.usb-old");
    fireEvent.change(select, { target: { value: "" } });
    await settle();
    expect(lastConfig(fake).audio.inputDevice).toBeNull();
  });

  it("shows why the microphones could not be listed", async () => {
    const { fake } = await renderFrame();
    fake.failNext("list_input_devices", fixtures.error("devicesUnavailable"));
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The microphones could not be listed.");
    expect([...(screen.getByLabelText("Microphone") as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(["System default"]);
  });

  it("saves a pending pause change at once when the page changes", async () => {
    const { fake } = await openPage("General");
    fireEvent.input(screen.getByLabelText("Pause length"), { target: { value: "2" } });
    fireEvent.click(screen.getByRole("button", { name: "Speech" }));
    await settle();
    expect(lastConfig(fake).segmenter.pauseMs).toBe(2000);
  });
});

describe("speech settings", () => {
  const row = (label: string) => screen.getByRole("listitem", { name: label });

  it("shows each model's state, size, note and buttons", async () => {
    await openPage("Speech");
    expect(within(row("large-v3-turbo q5_0")).getByText("574 MB · ~974 MB memory · best German at good speed")).toBeTruthy();
    expect(within(row("large-v3-turbo q5_0")).getByText("Active")).toBeTruthy();
    const blocked = within(row("large-v3-turbo q5_0")).getByRole("button", { name: "Delete" });
    expect([blocked.getAttribute("aria-disabled"), blocked.title]).toEqual(["true", "Choose another model first."]);
    expect(within(row("tiny")).getByRole("button", { name: "Use" })).toBeTruthy();
    expect(within(row("base q5_1")).getByText(/49 % downloaded/)).toBeTruthy();
    expect(within(row("base q5_1")).getByRole("button", { name: "Resume" })).toBeTruthy();
    expect(within(row("small")).getByRole("progressbar", { name: "Download" }).getAttribute("aria-valuenow")).toBe("49");
    expect(within(row("small")).getByText("49 %")).toBeTruthy();
    expect(within(row("medium q5_0")).getByText("Verifying SHA-256…")).toBeTruthy();
    expect(within(row("large-v3")).getByRole("alert").textContent).toBe("The connection failed. Download again to continue where it stopped.");
  });

  it("runs the row actions and shows their failures in the row", async () => {
    const { fake } = await openPage("Speech");
    fireEvent.click(within(row("base")).getByRole("button", { name: "Download" }));
    await settle();
    expect(fake.callsOf("download_model")).toEqual([{ name: "base" }]);
    expect(within(row("base")).getByRole("button", { name: "Cancel" })).toBeTruthy();
    fake.failNext("download_model", fixtures.error("modelBusy"));
    fireEvent.click(within(row("tiny q5_1")).getByRole("button", { name: "Download" }));
    await settle();
    expect(within(row("tiny q5_1")).getByRole("alert").textContent).toBe("small is downloading already.");

    fireEvent.click(within(row("tiny")).getByRole("button", { name: "Use" }));
    await settle();
    expect(fake.state.settings.config.dictation.model).toBe("tiny");
    expect(within(row("tiny")).getByText("Active")).toBeTruthy();
    expect(within(row("tiny q5_1")).queryByRole("alert")).toBeNull();
  });

  it("takes an event that arrives before the list's reply over the reply", async () => {
    const { fake } = await renderFrame();
    fake.hold("list_models");
    fireEvent.click(screen.getByRole("button", { name: "Speech" }));
    await settle();
    const newer = fixtures.models();
    newer.rows = newer.rows.slice(0, 2);
    act(() => fake.emit("models-changed", newer));
    fake.release("list_models");
    await settle();
    expect(within(screen.getByRole("list", { name: "Models" })).getAllByRole("listitem")).toHaveLength(2);
  });

  it("uses an own model file and clears the error of a failed choice", async () => {
    const { fake } = await openPage("Speech");
    fake.failNext("choose_model_file", "command choose_model_file not allowed");
    fireEvent.click(screen.getByRole("button", { name: "Use own model file…" }));
    await settle();
    const own = screen.getByRole("button", { name: "Use own model file…" }).parentElement!;
    expect(within(own).getByRole("alert").textContent).toBe("Something went wrong.");
    fake.state.chosenFile = "/home/user/models/ggml-custom.bin";
    fireEvent.click(screen.getByRole("button", { name: "Use own model file…" }));
    await settle();
    expect(fake.state.settings.config.dictation.modelPath).toBe("/home/user/models/ggml-custom.bin");
    expect(within(row("ggml-custom.bin")).getByText("own file · not verified until it loads")).toBeTruthy();
    expect(within(own).queryByRole("alert")).toBeNull();
  });

  it("counts the vocabulary by code points and never saves more than 400", async () => {
    const { fake } = await openPage("Speech");
    const field = screen.getByLabelText("Vocabulary");
    fireEvent.input(field, { target: { value: "😀".repeat(401) } });
    expect(screen.getByText("401/400").className).toBe("counter over");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.blur(field);
    await settle();
    expect(fake.callsOf("set_settings")).toHaveLength(0);
    fireEvent.input(field, { target: { value: "😀".repeat(400) } });
    expect(screen.getByText("400/400").className).toBe("counter");
    await waitFor(() => expect(fake.callsOf("set_settings")).toHaveLength(1), { timeout: 1000 });
    expect(lastConfig(fake).dictation.vocabulary).toBe("😀".repeat(400));
  });

  it("keeps the typed vocabulary while a settings event arrives", async () => {
    const { fake } = await openPage("Speech");
    const field = screen.getByLabelText("Vocabulary") as HTMLTextAreaElement;
    fireEvent.input(field, { target: { value: "Kuber" } });
    const elsewhere = structuredClone(fake.state.settings);
    elsewhere.config.dictation.vocabulary = "from elsewhere";
    act(() => fake.emit("settings-changed", elsewhere));
    expect(field.value).toBe("Kuber");
    fireEvent.blur(field);
    await settle();
    const later = structuredClone(fake.state.settings);
    later.config.dictation.vocabulary = "later";
    act(() => fake.emit("settings-changed", later));
    expect(field.value).toBe("later");
  });

  it("saves the dictation language", async () => {
    const { fake } = await openPage("Speech");
    fireEvent.change(screen.getByLabelText("Dictation language"), { target: { value: "de" } });
    await settle();
    expect(lastConfig(fake).dictation.language).toBe("de");
  });
});
