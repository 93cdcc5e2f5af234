import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import { parseChangelog } from "../../src/changelog/parse";
import { i18next } from "../../src/i18n/setup";
import { ChangelogView } from "../../src/views/ChangelogView";
import type { FakeBackend } from "../../testing/fakeBackend";
import { historyFixtures, makeItems } from "../../testing/fakeHistory";
import { fixtures } from "../../testing/fixtures";
import { renderFrame, settle } from "./harness";

async function openPage(name: string, setup: (fake: FakeBackend) => void = () => undefined) {
  const r = await renderFrame();
  setup(r.fake);
  fireEvent.click(screen.getByRole("button", { name }));
  await settle(8);
  return r;
}
const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
const rows = () => screen.queryAllByRole("listitem").filter((li) => li.classList.contains("history-hitem"));

afterEach(() => vi.useRealTimers());

describe("history view", () => {
  it("lists items, a revision, an unreadable entry and the count", async () => {
    await openPage("History");
    expect(rows()).toHaveLength(3);
    expect(screen.getByText("3 of 3 transcriptions")).toBeTruthy();
    expect(screen.getByText("Wir treffen uns um drei Uhr im Besprechungsraum.")).toBeTruthy();
    expect(screen.getByText("Dictated: “Wir treffen uns um drei im Besprechungsraum.”")).toBeTruthy();
    expect(screen.getByText("Entry 1 cannot be opened.")).toBeTruthy();
    expect(screen.getByText("audio 4.2 s")).toBeTruthy();
    expect(within(rows()[2]).getAllByRole("button").map((b) => b.textContent)).toEqual(["Delete"]);
  });

  it("shows the dictated text again, and pastes and copies with a toast", async () => {
    const { fake } = await openPage("History");
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "Show dictated text" }));
    await settle();
    expect(fake.callsOf("use_revision")).toEqual([{ id: 2, revision: null }]);
    expect(within(rows()[1]).queryByText(/Dictated:/)).toBeNull();
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "Paste again" }));
    await settle();
    expect(fake.callsOf("history_paste")).toEqual([{ id: 3 }]);
    expect(screen.getByRole("status", { name: "" }).textContent).toContain("Pasted into the frontmost app");
  });

  it("deletes with Undo: Undo sends nothing, a second deletion sends the first at once", async () => {
    const { fake } = await openPage("History");
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "Delete" }));
    expect(rows()).toHaveLength(2);
    expect(screen.getByText("2 of 2 transcriptions")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await settle();
    expect(rows()).toHaveLength(3);
    expect(fake.callsOf("history_delete")).toEqual([]);
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "Delete" }));
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "Delete" }));
    await settle();
    expect(fake.callsOf("history_delete")).toEqual([{ id: 3 }]);
    fireEvent.click(screen.getByRole("button", { name: "Status" }));
    await settle();
    expect(fake.callsOf("history_delete")).toEqual([{ id: 3 }, { id: 2 }]);
  });

  it("an item without audio only explains; a failed delete brings the row back", async () => {
    const { fake } = await openPage("History", (f) => {
      const e = f.history.entries[0];
      if (e.kind === "item") e.item.hasAudio = false;
    });
    const rt = within(rows()[0]).getByRole("button", { name: "Re-transcribe…" });
    expect(rt.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(rt);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText(/No audio kept for this one/)).toBeTruthy();
    fake.failNext("history_delete", historyFixtures.error("historyBusy"));
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "Delete" }));
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "Delete" }));
    await settle();
    expect(rows()).toHaveLength(2);
    expect(screen.getByText("A dictation is running. Try again after it.")).toBeTruthy();
  });

  it("pages with Show more, reloads as far as it reached, and searches after 150 ms", async () => {
    const { fake } = await openPage("History", (f) => f.history.fill(makeItems(120)));
    await settle(8);
    expect(rows()).toHaveLength(50);
    fireEvent.click(screen.getByRole("button", { name: "Show more" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Show more" }));
    await settle();
    expect(rows()).toHaveLength(120);
    expect(screen.queryByRole("button", { name: "Show more" })).toBeNull();
    const before = fake.callsOf("history_list").length;
    act(() => fake.history.changed());
    await settle(8);
    expect(fake.callsOf("history_list").slice(before).map((a) => a.cursor === null)).toEqual([true, false, false]);
    fireEvent.input(screen.getByRole("searchbox", { name: "Search transcriptions" }), { target: { value: "number 7:" } });
    await wait(100);
    expect(fake.callsOf("history_list").at(-1)!.query).toBeNull();
    await wait(80);
    await settle();
    expect(fake.callsOf("history_list").at(-1)!.query).toBe("number 7:");
    expect(rows()).toHaveLength(1);
    fireEvent.input(screen.getByRole("searchbox"), { target: { value: "nothing like this" } });
    await wait(200);
    await settle();
    expect(screen.getByText("No transcription matches “nothing like this”.")).toBeTruthy();
  }, 30_000);

  it("shows the off, unavailable and empty cards", async () => {
    const { fake } = await openPage("History", (f) => f.history.fill([]));
    await settle();
    expect(screen.getByRole("region", { name: "No dictations yet" }).textContent).toContain("Press Ctrl+Alt+Space and speak.");
    act(() => fake.emit("history-changed", { state: historyFixtures.unavailable(), retranscribe: null }));
    expect(screen.getByRole("region", { name: "History not available" })).toBeTruthy();
    act(() => fake.emit("history-changed", { state: historyFixtures.state(), retranscribe: null }));
    const settings = structuredClone(fake.state.settings);
    settings.config.history.enabled = false;
    act(() => fake.emit("settings-changed", settings));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Open History & privacy" }));
    await settle();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("History & privacy");
  });

  it("locks, counts down after too many wrong passphrases, clears the field on sending, and unlocks", async () => {
    const { fake } = await openPage("History", (f) => {
      f.history.passphrase = "correct horse";
      f.history.state.encryption = "on";
      f.history.state.passphrase = true;
      f.history.attemptsBeforeThrottle = 1;
      f.history.throttleSeconds = "2";
    });
    fireEvent.click(screen.getByRole("button", { name: "Lock" }));
    await settle();
    const field = () => screen.getByLabelText("Passphrase") as HTMLInputElement;
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    await settle();
    expect(fake.callsOf("unlock_history")).toEqual([]);
    fireEvent.input(field(), { target: { value: "wrong one" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(field().value).toBe("");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Wrong passphrase.");
    fireEvent.input(field(), { target: { value: "wrong two" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Too many wrong passphrases. Try again in 2 s.");
    expect((screen.getByRole("button", { name: "Unlock" }) as HTMLButtonElement).disabled).toBe(true);
    await wait(1100);
    expect(screen.getByRole("alert").textContent).toBe("Too many wrong passphrases. Try again in 1 s.");
    await wait(1000);
    expect(screen.queryByRole("alert")).toBeNull();
    fake.history.wrongAttempts = 0;
    fireEvent.input(field(), { target: { value: "correct horse" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    await settle(8);
    expect(fake.callsOf("unlock_history").map((a) => a.passphrase)).toEqual(["wrong one", "wrong two", "correct horse"]);
    expect(rows()).toHaveLength(3);
  });

  it("resets a locked history through the forgot link", async () => {
    const { fake } = await openPage("History", (f) => {
      f.history.state.encryption = "locked";
      f.history.state.passphrase = true;
      f.history.state.held = 2;
    });
    expect(screen.getByText("2 new dictations wait and are saved when you unlock.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Forgot it/ }));
    const dialog = screen.getByRole("dialog", { name: "Delete all history?" });
    expect(dialog.textContent).toContain("Encryption and the passphrase are turned off too");
    expect(document.activeElement?.textContent).toBe("Delete all");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete all" }));
    await settle(8);
    expect(fake.callsOf("history_reset")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("History deleted")).toBeTruthy();
  });
});

describe("re-transcribe dialog", () => {
  async function openDialog(setup: (f: FakeBackend) => void = () => undefined) {
    const r = await openPage("History", setup);
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "Re-transcribe…" }));
    await settle();
    return r;
  }

  it("takes an end event that comes before the start's reply, compares and uses the new text", async () => {
    const { fake } = await openDialog((f) => {
      f.history.retranscribe = { endBeforeReply: true, auto: false, text: "Ganz neuer Text.", error: null };
    });
    const dialog = screen.getByRole("dialog", { name: "Re-transcribe" });
    expect(document.activeElement?.id).toBe("rt-model");
    expect((screen.getByLabelText("Language") as HTMLSelectElement).value).toBe("de");
    const options = [...(screen.getByLabelText("Model") as HTMLSelectElement).options];
    expect(options.filter((o) => !o.disabled).map((o) => o.value)).toEqual(["tiny", "large-v3-turbo-q5_0"]);
    expect((screen.getByLabelText("Model") as HTMLSelectElement).value).toBe("large-v3-turbo-q5_0");
    expect(options[1].textContent).toBe("tiny q5_1 (not downloaded)");
    fireEvent.click(within(dialog).getByRole("button", { name: "Re-transcribe" }));
    await settle(8);
    expect(fake.callsOf("begin_retranscribe")).toEqual([{ id: 2, model: "large-v3-turbo-q5_0", language: "de" }]);
    expect(within(dialog).getByRole("group", { name: "Old" }).textContent).toBe("Old · large-v3-turbo-q5_0Wir treffen uns um drei Uhr im Besprechungsraum.");
    expect(within(dialog).getByRole("group", { name: "New" }).textContent).toContain("Ganz neuer Text.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Use new" }));
    await settle(8);
    expect(fake.callsOf("use_revision")).toEqual([{ id: 2, revision: 100 }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Text replaced")).toBeTruthy();
    expect(screen.getByText("Ganz neuer Text.")).toBeTruthy();
  });

  it("closing while busy cancels; a start failure brings the form back; Escape closes", async () => {
    const { fake } = await openDialog((f) => {
      f.history.retranscribe = { endBeforeReply: false, auto: false, text: "", error: null };
    });
    fake.failNext("begin_retranscribe", historyFixtures.error("historyBusy"));
    fireEvent.click(screen.getByRole("button", { name: "Re-transcribe" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("A dictation is running. Try again after it.");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Re-transcribe" }));
    await settle();
    expect(screen.getByText(/Transcribing 3.0 s of audio/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(fake.callsOf("cancel_retranscribe")).toHaveLength(1);
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "Re-transcribe…" }));
    await settle();
    expect((screen.getByLabelText("Language") as HTMLSelectElement).value).toBe("en");
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("cancel_retranscribe")).toHaveLength(1);
  });

  it("an outcome without revision or error ends with the internal error", async () => {
    const { fake } = await openDialog((f) => {
      f.history.retranscribe = { endBeforeReply: false, auto: false, text: "", error: null };
    });
    fireEvent.click(screen.getByRole("button", { name: "Re-transcribe" }));
    await settle();
    act(() => fake.emit("history-changed", { state: fake.history.state, retranscribe: { item: 3, revision: 5, error: null } }));
    expect(screen.getByRole("status").textContent).toContain("Transcribing");
    act(() => fake.emit("history-changed", { state: fake.history.state, retranscribe: { item: 2, revision: null, error: null } }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");
  });
});

describe("privacy view", () => {
  it("saves a limit after typing, never an invalid one, and restores it from unlimited", async () => {
    const { fake } = await openPage("History & privacy");
    const field = screen.getByRole("spinbutton") as HTMLInputElement;
    fireEvent.input(field, { target: { value: "250" } });
    fireEvent.input(field, { target: { value: "2.5" } });
    expect(screen.getByRole("alert").textContent).toBe("A whole number from 1 to 100,000.");
    await wait(350);
    expect(fake.callsOf("set_settings")).toHaveLength(0);
    fireEvent.input(field, { target: { value: "250" } });
    fireEvent.blur(field);
    await settle();
    expect(fake.state.settings.config.history.limit).toBe(250);
    fireEvent.click(screen.getByRole("checkbox", { name: "Unlimited" }));
    await settle();
    expect(fake.state.settings.config.history.limit).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: "Unlimited" }));
    await settle();
    expect(fake.state.settings.config.history.limit).toBe(250);
    expect((screen.getByRole("spinbutton") as HTMLInputElement).value).toBe("250");
  });

  it("encrypts, sets a passphrase with the field rules and clears the typed texts on sending", async () => {
    const { fake } = await openPage("History & privacy");
    expect((screen.getByRole("button", { name: "Set passphrase…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Encrypt history" }));
    const dialog = screen.getByRole("dialog", { name: "Encrypt history?" });
    expect(dialog.textContent).toContain("keeps it in your desktop's key ring");
    fireEvent.click(within(dialog).getByRole("button", { name: "Encrypt" }));
    await settle(8);
    expect(fake.callsOf("set_history_encryption")).toEqual([{ on: true }]);
    expect(screen.getByText("History encrypted")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Set passphrase…" }));
    expect(document.activeElement?.id).toBe("pp-new");
    const fresh = screen.getByLabelText("New passphrase") as HTMLInputElement;
    const again = screen.getByLabelText("Repeat passphrase") as HTMLInputElement;
    fireEvent.input(fresh, { target: { value: "1234567" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByText("At least 8 characters.")).toBeTruthy();
    fireEvent.input(fresh, { target: { value: "😀😀😀😀abcd" } });
    fireEvent.input(again, { target: { value: "😀😀😀😀abcx" } });
    fireEvent.submit(fresh.form!);
    expect(screen.getByText("The passphrases don't match.")).toBeTruthy();
    expect(fake.callsOf("set_history_passphrase")).toEqual([]);
    fake.hold("set_history_passphrase");
    fireEvent.input(again, { target: { value: "😀😀😀😀abcd" } });
    fireEvent.submit(fresh.form!);
    await settle(2);
    expect(fresh.value).toBe("");
    expect(again.value).toBe("");
    fake.release("set_history_passphrase");
    await settle(8);
    expect(fake.callsOf("set_history_passphrase")).toEqual([{ passphrase: "😀😀😀😀abcd" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Passphrase set. The history asks for it when opened.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Encrypt history" }));
    expect(screen.getByRole("dialog").textContent).toContain("Your passphrase is removed too.");
  });

  it("a wrong current passphrase keeps the dialog open with its error", async () => {
    const { fake } = await openPage("History & privacy", (f) => {
      f.history.state.encryption = "on";
      f.history.state.passphrase = true;
      f.history.passphrase = "correct horse";
    });
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.input(screen.getByLabelText("Current passphrase"), { target: { value: "nope" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove" }));
    await settle();
    expect(fake.callsOf("remove_history_passphrase")).toEqual([{ passphrase: "nope" }]);
    expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe("Wrong passphrase.");
  });

  it("disables the history controls while no state is held and deletes all with a count", async () => {
    const { fake } = await openPage("History & privacy");
    const deleteAll = screen.getByRole("button", { name: "Delete all history…" }) as HTMLButtonElement;
    expect(deleteAll.disabled).toBe(false);
    fireEvent.click(deleteAll);
    expect(screen.getByRole("dialog").textContent).toContain("All 3 transcriptions");
    expect(screen.getByRole("dialog").textContent).not.toContain("Encryption and the passphrase");
    fireEvent.click(screen.getByRole("button", { name: "Delete all" }));
    await settle(8);
    expect(fake.callsOf("history_delete_all")).toHaveLength(1);
    expect((screen.getByRole("button", { name: "Delete all history…" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("changelog view", () => {
  const renderLog = (text: string, open = vi.fn(async (_url: string) => null as unknown)) => {
    render(
      <I18nextProvider i18n={i18next}>
        <ChangelogView stamp={fixtures.stamp()} changelog={parseChangelog(text)} open={open} />
      </I18nextProvider>,
    );
    return open;
  };

  it("draws sections newest first and opens links on primary and middle clicks only", async () => {
    const open = renderLog([
      "# Changelog", "## 2026-01-01 · plan 1", "- Plans: [1 First](docs/one.md)", "### Fixed", "- Old fix. ([1](a.md))",
      "## 2026-02-01 10:00 UTC · plan 2", "- Plans: [2 Second](mailto:x@y.z)", "- Versions: voxlane 0.2",
      "### Added", "- `ui`: A *new* [page](b.md). ([2](https://example.org/2))",
    ].join("\n"));
    const cards = screen.getAllByRole("article");
    expect(cards.map((c) => c.getAttribute("aria-labelledby") && within(c).getByRole("heading", { level: 3 }).textContent))
      .toEqual(["2026-02-01 10:00 UTC", "2026-01-01"]);
    expect(cards[0].textContent).toContain("Plans: 0002 Second");
    expect(within(cards[0]).queryByRole("link", { name: "0002 Second" })).toBeNull();
    expect(cards[0].textContent).toContain("Versions: voxlane 0.2");
    const link = within(cards[1]).getByRole("link", { name: "0001 First" });
    fireEvent.click(link);
    fireEvent(link, new MouseEvent("auxclick", { bubbles: true, button: 2 }));
    fireEvent(within(cards[0]).getByRole("link", { name: "page" }), new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    expect(open.mock.calls.map((c) => c[0])).toEqual([
      "https://github.com/voxlane/voxlane/blob/main/docs/one.md",
      "https://github.com/voxlane/voxlane/blob/main/b.md",
    ]);
    expect(screen.getByText("voxlane 0.12.0 (3f9c2d81a07b)", { exact: false })).toBeTruthy();
  });

  it("shows the unreadable and empty cards and a failed link's error", async () => {
    renderLog("# Changelog\n## 2026-13-40 · plan x\n");
    expect(screen.getByText("Line 2: not a section heading: `## 2026-13-40 · plan x`")).toBeTruthy();
    document.body.innerHTML = "";
    const open = vi.fn(async () => {
      throw JSON.stringify({ kind: "linkRefused", messageKey: "errors.internal", params: {}, detail: "no" });
    });
    renderLog("## 2026-01-01 · plan 1\n- Plans: [1](https://example.org)\n", open);
    fireEvent.click(screen.getByRole("link"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Something went wrong."));
  });
});
