// The history, encryption, re-transcription, onboarding and model-download
// behaviour of the fake back end, built on the shared payload fixtures.
import type { AppError } from "../src/ipc/types";
import type {
  HistoryCursor, HistoryEntry, HistoryItem, HistoryPage, HistoryState, Revision, RetranscribeOutcome,
} from "../src/history/types";
import historyErrors from "../fixtures/history-errors.json";
import historyPage from "../fixtures/history-page.json";
import historyRevisions from "../fixtures/history-revisions.json";
import historyStateOn from "../fixtures/history-state-on.json";
import historyStateUnavailable from "../fixtures/history-state-unavailable.json";
import onboardingModels from "../fixtures/onboarding-models.json";
import type { Args, FakeBackend } from "./fakeBackend";

const copy = <T>(v: unknown): T => structuredClone(v) as T;
export const PAGE_SIZE = 50;
const MIN_PASSPHRASE = 8;

export const historyFixtures = {
  state: () => copy<HistoryState>(historyStateOn),
  unavailable: () => copy<HistoryState>(historyStateUnavailable),
  page: () => copy<HistoryPage>(historyPage),
  revisions: () => copy<Revision[]>(historyRevisions),
  error: (kind: keyof typeof historyErrors) => copy<AppError>(historyErrors[kind]),
  offer: () => copy<{ recommended: string; choices: string[] }>(onboardingModels),
};

function err(kind: string, params: Record<string, string> = {}, detail = kind): AppError {
  return { kind, messageKey: `errors.${kind}`, params, detail };
}

/** `n` items, newest first, one a minute, built on the fixture's first item. */
export function makeItems(n: number, newestMs = Date.now()): HistoryEntry[] {
  const template = (historyPage.entries[0] as { item: HistoryItem }).item;
  return Array.from({ length: n }, (_, i) => ({
    kind: "item" as const,
    item: { ...template, id: n - i, atMs: newestMs - i * 60_000, text: `Dictation number ${n - i}: ${template.text}` },
  }));
}

export interface RetranscribeScript {
  /** The outcome's "history-changed" is sent before begin_retranscribe answers. */
  endBeforeReply: boolean;
  /** Finish on its own; false leaves the job running until `finishRetranscribe`. */
  auto: boolean;
  text: string;
  error: AppError | null;
}

export class FakeHistory {
  state: HistoryState = historyFixtures.state();
  entries: HistoryEntry[] = historyFixtures.page().entries;
  revisions = new Map<number, Revision[]>([[2, historyFixtures.revisions()]]);
  passphrase: string | null = null;
  wrongAttempts = 0;
  /** Wrong passphrases accepted before the throttle answers. */
  attemptsBeforeThrottle = 3;
  throttleSeconds = "5";
  retranscribe: RetranscribeScript = { endBeforeReply: false, auto: true, text: "A new text.", error: null };
  running: { id: number; model: string; language: string } | null = null;
  private nextRevision = 100;

  constructor(private readonly fake: FakeBackend) {
    this.state.count = this.countItems();
  }

  /** Replaces the stored entries, as after many dictations. */
  fill(entries: HistoryEntry[]): void {
    this.entries = entries;
    this.changed();
  }

  changed(outcome: RetranscribeOutcome | null = null): void {
    this.state.count = this.countItems();
    this.fake.emit("history-changed", { state: this.state, retranscribe: outcome });
  }

  finishRetranscribe(): void {
    const job = this.running;
    if (!job) return;
    this.running = null;
    this.state.retranscribing = null;
    const script = this.retranscribe;
    if (script.error) {
      this.changed({ item: job.id, revision: null, error: script.error });
      return;
    }
    const id = this.nextRevision++;
    const list = this.revisions.get(job.id) ?? [];
    list.push({ id, item: job.id, atMs: Date.now(), text: script.text, model: job.model, language: job.language, decodeMs: 700 });
    this.revisions.set(job.id, list);
    this.changed({ item: job.id, revision: id, error: null });
  }

  private countItems(): number {
    return this.entries.length;
  }

  private item(id: unknown): HistoryEntry {
    const entry = this.entries.find((e) => e.item.id === id);
    if (!entry) throw err("historyNotFound", {}, `no item ${String(id)}`);
    return entry;
  }

  private usable(): void {
    if (this.state.error) throw this.state.error;
    if (this.state.encryption === "locked") throw historyFixtures.error("historyLocked");
  }

  private writable(): void {
    this.usable();
    if (this.state.readOnly) throw err("historyReadOnly");
  }

  private list(args: Args): HistoryPage {
    this.usable();
    const query = typeof args.query === "string" ? args.query.trim().toLowerCase() : "";
    const matches = query === ""
      ? this.entries
      : this.entries.filter((e) => e.kind === "item" &&
          [e.item.shownText ?? e.item.text, e.item.targetApp ?? ""].some((s) => s.toLowerCase().includes(query)));
    const cursor = args.cursor as HistoryCursor | null;
    const start = cursor ? matches.findIndex((e) => e.item.atMs < cursor.atMs || (e.item.atMs === cursor.atMs && e.item.id < cursor.id)) : 0;
    const from = start < 0 ? matches.length : start;
    const entries = matches.slice(from, from + PAGE_SIZE);
    const last = entries[entries.length - 1];
    return { entries, next: entries.length === PAGE_SIZE ? { atMs: last.item.atMs, id: last.item.id } : null };
  }

  install(): void {
    const f = this.fake;
    const st = this.state;
    f.handle("history_state", () => this.state);
    f.handle("history_list", (a) => this.list(a));
    f.handle("history_delete", (a) => {
      this.writable();
      this.item(a.id);
      this.entries = this.entries.filter((e) => e.item.id !== a.id);
      this.changed();
      return true;
    });
    const deleteAll = () => {
      const n = this.entries.length;
      this.entries = [];
      this.changed();
      return n;
    };
    f.handle("history_delete_all", () => {
      this.writable();
      return deleteAll();
    });
    f.handle("history_reset", () => {
      st.encryption = "off";
      st.passphrase = false;
      st.held = 0;
      this.passphrase = null;
      this.wrongAttempts = 0;
      return deleteAll();
    });
    f.handle("history_paste", (a) => {
      this.usable();
      this.item(a.id);
      return null;
    });
    f.handle("history_revisions", (a) => {
      this.usable();
      this.item(a.id);
      return this.revisions.get(a.id as number) ?? [];
    });
    f.handle("use_revision", (a) => {
      this.writable();
      const entry = this.item(a.id);
      if (entry.kind !== "item") throw err("historyItemUnreadable", { id: String(a.id) });
      if (a.revision === null) {
        entry.item.shownRevision = null;
        entry.item.shownText = null;
      } else {
        const rev = (this.revisions.get(entry.item.id) ?? []).find((r) => r.id === a.revision);
        if (!rev) throw err("historyNotFound", {}, `no revision ${String(a.revision)}`);
        entry.item.shownRevision = rev.id;
        entry.item.shownText = rev.text;
      }
      this.changed();
      return entry.item;
    });
    f.handle("lock_history", () => {
      if (!this.passphrase) throw err("historyNoPassphrase");
      st.encryption = "locked";
      this.changed();
      return null;
    });
    f.handle("unlock_history", (a) => {
      if (st.encryption !== "locked") return null;
      if (this.wrongAttempts >= this.attemptsBeforeThrottle) {
        throw { ...historyFixtures.error("historyTooManyAttempts"), params: { seconds: this.throttleSeconds } };
      }
      if (a.passphrase !== this.passphrase) {
        this.wrongAttempts++;
        throw historyFixtures.error("historyWrongPassphrase");
      }
      this.wrongAttempts = 0;
      st.encryption = "on";
      st.held = 0;
      this.changed();
      return null;
    });
    f.handle("set_history_encryption", (a) => {
      this.writable();
      if (a.on) {
        if (st.encryption === "off") st.encryption = "on";
      } else {
        st.encryption = "off";
        st.passphrase = false;
        this.passphrase = null;
      }
      this.changed();
      return null;
    });
    const checkNew = (p: unknown) => {
      if (typeof p !== "string" || [...p].length < MIN_PASSPHRASE) throw err("historyPassphraseTooShort", { min: String(MIN_PASSPHRASE) });
    };
    f.handle("set_history_passphrase", (a) => {
      this.writable();
      if (st.encryption === "off") throw err("historyNotEncrypted");
      if (this.passphrase) throw err("historyPassphraseSet");
      checkNew(a.passphrase);
      this.passphrase = a.passphrase as string;
      st.passphrase = true;
      this.changed();
      return null;
    });
    f.handle("change_history_passphrase", (a) => {
      this.writable();
      if (!this.passphrase) throw err("historyNoPassphrase");
      if (a.old !== this.passphrase) throw historyFixtures.error("historyWrongPassphrase");
      checkNew(a.new);
      this.passphrase = a.new as string;
      this.changed();
      return null;
    });
    f.handle("remove_history_passphrase", (a) => {
      this.writable();
      if (!this.passphrase) throw err("historyNoPassphrase");
      if (a.passphrase !== this.passphrase) throw historyFixtures.error("historyWrongPassphrase");
      this.passphrase = null;
      st.passphrase = false;
      this.changed();
      return null;
    });
    f.handle("begin_retranscribe", (a) => {
      this.writable();
      if (this.running) throw historyFixtures.error("historyBusy");
      const entry = this.item(a.id);
      if (entry.kind !== "item" || !entry.item.hasAudio) throw err("historyNoAudio");
      this.running = { id: entry.item.id, model: String(a.model), language: String(a.language) };
      st.retranscribing = entry.item.id;
      if (this.retranscribe.endBeforeReply) this.finishRetranscribe();
      else if (this.retranscribe.auto) setTimeout(() => this.finishRetranscribe(), 30);
      return null;
    });
    f.handle("cancel_retranscribe", () => {
      const job = this.running;
      if (job) {
        this.running = null;
        st.retranscribing = null;
        this.changed({ item: job.id, revision: null, error: historyFixtures.error("historyCancelled") });
      }
      return null;
    });
    f.handle("onboarding_models", () => historyFixtures.offer());
    f.handle("begin_trial", () => null);
    f.handle("close_window", () => null);
  }
}

/** Moves a running download on by `bytes`; at its total it becomes ready. */
export function stepDownload(fake: FakeBackend, id: string, bytes: number): void {
  const row = fake.row(id);
  if (!row || row.status.state !== "downloading") return;
  const done = Math.min(row.status.total, row.status.bytes + bytes);
  row.status = done >= row.status.total ? { state: "ready" } : { ...row.status, bytes: done };
  fake.setModels(fake.state.models);
}
