// An in-page stand-in for the desktop shell and the program behind it: the
// same page-side interface, a log of every call, scripted failures, held
// replies, events and level pushes, and the state of the commands the views
// use. Vitest and the browser tests both drive the page through it.
import type { VoxlaneBridge } from "../src/ipc/bridge";
import type {
  AppError, InputDevice, ModelList, ModelRow, SettingsPayload, ShortcutFailure, Stamp, Status, SystemLanguage,
} from "../src/ipc/types";
import { fixtures } from "./fixtures";
import { FakeHistory } from "./fakeHistory";

export type Args = Record<string, unknown>;
export type Handler = (args: Args) => unknown | Promise<unknown>;
/** A scripted failure: an AppError (the body failed) or a plain refusal text. */
export type Failure = AppError | string;

export interface Call {
  name: string;
  args: Args;
  /** performance.now() when the page called. */
  at: number;
}

export interface FakeState {
  stamp: Stamp;
  systemLanguage: SystemLanguage;
  settings: SettingsPayload;
  status: Status | null;
  models: ModelList;
  devices: InputDevice[];
  /** Combinations that another program holds. */
  takenShortcuts: string[];
  /** Failures that resuming the shortcuts reports. */
  resumeFailures: ShortcutFailure[];
  suspended: boolean;
  /** The file that the open-file dialog picks; null cancels it. */
  chosenFile: string | null;
  permissionResult: "granted" | "denied" | "notDetermined" | "restricted" | "notNeeded";
  /** quit_app was called. */
  quit: boolean;
  /** The label the keyboard layout prints on a stored key, where it differs
   * (a German layout: "Y" prints "Z"). */
  layout: Record<string, string>;
}

export interface FakeOptions {
  state?: Partial<FakeState>;
  /** Milliseconds that every reply takes; 0 answers on the next tick. */
  latencyMs?: number;
}

interface Held {
  name: string;
  args: Args;
  release: () => void;
}

const VAD_BYTES = 885098;

const KEY_NAMES: Record<string, string> = {
  alt: "Alt", option: "Alt", ctrl: "Ctrl", control: "Ctrl", shift: "Shift",
  cmd: "Super", command: "Super", meta: "Super", super: "Super", cmdorctrl: "Super", commandorcontrol: "Super",
};

/** The key labels that the program puts in the status record: modifier
 * names, and what the keyboard layout prints on each stored key. */
export function hotkeyLabels(combo: string, layout: Record<string, string> = {}): string[] {
  return combo.split("+").map((p) => p.trim()).map((p) => KEY_NAMES[p.toLowerCase()] ?? layout[p] ?? p);
}

export function defaultState(): FakeState {
  const settings = fixtures.settings.default();
  settings.config.ui.onboardingDone = true;
  return {
    stamp: fixtures.stamp(),
    systemLanguage: fixtures.systemLanguage.en(),
    settings,
    status: fixtures.status.idle(),
    models: fixtures.models(),
    devices: fixtures.inputDevices(),
    takenShortcuts: ["Ctrl+Alt+T"],
    resumeFailures: [],
    suspended: false,
    chosenFile: null,
    permissionResult: "granted",
    quit: false,
    layout: {},
  };
}

function appError(kind: string, params: Record<string, string>, detail: string): AppError {
  return { kind, messageKey: `errors.${kind}`, params, detail };
}

export class FakeBackend {
  readonly state: FakeState;
  readonly calls: Call[] = [];
  readonly bridge: VoxlaneBridge;
  private readonly listeners = new Map<number, { event: string; handler: (json: string) => void }>();
  private readonly channels = new Map<number, (json: string) => void>();
  private levelChannel: number | undefined;
  private nextId = 1;
  private readonly failures = new Map<string, Failure[]>();
  private readonly holding = new Set<string>();
  private readonly heldCalls: Held[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly latencyMs: number;
  /** The history, encryption, re-transcription and onboarding commands. */
  readonly history: FakeHistory;

  constructor(options: FakeOptions = {}) {
    this.state = { ...defaultState(), ...options.state };
    this.latencyMs = options.latencyMs ?? 0;
    this.registerCommands();
    this.history = new FakeHistory(this);
    this.history.install();
    this.bridge = {
      invoke: (name, argsJson) => this.invoke(name, argsJson),
      listen: async (event, handler) => {
        const id = this.nextId++;
        this.listeners.set(id, { event, handler });
        return id;
      },
      unlisten: async (id) => {
        this.listeners.delete(id);
      },
      channel: (onmessage) => {
        const id = this.nextId++;
        this.channels.set(id, onmessage);
        return id;
      },
    };
  }

  install(target: Window = window): this {
    target.__VOXLANE__ = this.bridge;
    return this;
  }

  /** Adds or replaces a command; later views bring their own. */
  handle(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  /** The next call of the command fails with this failure. */
  failNext(name: string, failure: Failure): this {
    const list = this.failures.get(name) ?? [];
    list.push(failure);
    this.failures.set(name, list);
    return this;
  }

  /** Calls of the command wait until they are released. */
  hold(name: string): this {
    this.holding.add(name);
    return this;
  }

  /** The calls of the command that wait, oldest first. */
  held(name: string): Held[] {
    return this.heldCalls.filter((h) => h.name === name);
  }

  /** Stops holding the command and lets every waiting call answer in order. */
  release(name: string): this {
    this.holding.delete(name);
    for (const h of this.held(name)) h.release();
    return this;
  }

  callsOf(name: string): Args[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  emit(event: string, payload: unknown): void {
    const json = JSON.stringify(payload);
    for (const { event: e, handler } of [...this.listeners.values()]) if (e === event) handler(json);
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  /** Sends one level message on the subscribed channel, as the program does
   * every 50 ms while it records. */
  pushLevel(dbfs: number): boolean {
    const channel = this.levelChannel === undefined ? undefined : this.channels.get(this.levelChannel);
    channel?.(JSON.stringify({ dbfs }));
    return channel !== undefined;
  }

  setStatus(status: Status | null): void {
    this.state.status = status;
    if (status) this.emit("status-changed", status);
  }

  setModels(models: ModelList): void {
    this.state.models = models;
    this.emit("models-changed", models);
  }

  row(id: string): ModelRow | undefined {
    return this.state.models.rows.find((r) => r.id === id);
  }

  private async invoke(name: string, argsJson: string): Promise<string> {
    const args = JSON.parse(argsJson) as Args;
    this.calls.push({ name, args, at: performance.now() });
    if (this.holding.has(name)) {
      await new Promise<void>((resolve) => {
        const held: Held = {
          name,
          args,
          release: () => {
            this.heldCalls.splice(this.heldCalls.indexOf(held), 1);
            resolve();
          },
        };
        this.heldCalls.push(held);
      });
    }
    await new Promise((r) => setTimeout(r, this.latencyMs));
    const failure = this.failures.get(name)?.shift();
    if (failure !== undefined) throw typeof failure === "string" ? failure : JSON.stringify(failure);
    const handler = this.handlers.get(name);
    if (!handler) throw `command ${name} not found`;
    try {
      const reply = await handler(args);
      return JSON.stringify(reply === undefined ? null : reply);
    } catch (e) {
      throw typeof e === "string" ? e : JSON.stringify(e);
    }
  }

  private statusNow(): Status | null {
    const s = this.state.status;
    if (!s) return null;
    const d = this.state.settings.config.dictation;
    s.hotkey = hotkeyLabels(d.hotkey, this.state.layout);
    s.pasteLastHotkey = d.pasteLastHotkey === null ? null : hotkeyLabels(d.pasteLastHotkey, this.state.layout);
    s.shortcuts.suspended = this.state.suspended;
    return s;
  }

  /** Applies a settings record as the program does: validate, keep, tell. */
  private putSettings(config: SettingsPayload["config"]): SettingsPayload {
    const s = config.segmenter;
    if (s.maxMs < 5000 || s.maxMs > 120000) {
      throw appError("invalidSettings", { field: "segmenter.max_ms" }, "voxlane-core: invalid config `segmenter.max_ms`");
    }
    if (s.pauseMs < 100 || s.pauseMs > 10000) {
      throw appError("invalidSettings", { field: "segmenter.pause_ms" }, "voxlane-core: invalid config `segmenter.pause_ms`");
    }
    if ([...config.dictation.vocabulary].length > 400) {
      throw appError("invalidSettings", { field: "dictation.vocabulary" }, "voxlane-core: invalid config `dictation.vocabulary`");
    }
    const payload: SettingsPayload = { config, notice: this.state.settings.notice, persistent: this.state.settings.persistent };
    this.state.settings = payload;
    for (const row of this.state.models.rows) {
      row.active = row.own ? config.dictation.modelPath !== null : config.dictation.modelPath === null && config.dictation.model === row.id;
    }
    this.emit("settings-changed", payload);
    const status = this.statusNow();
    if (status) this.emit("status-changed", status);
    this.emit("models-changed", this.state.models);
    return payload;
  }

  private catalogueRow(args: Args): ModelRow {
    const name = String(args.name);
    const row = this.state.models.rows.find((r) => r.id === name && !r.own);
    if (!row) throw appError("modelUnknown", { model: name }, `no model named ${name}`);
    return row;
  }

  private registerCommands(): void {
    const st = this.state;
    this.handle("app_stamp", () => st.stamp);
    this.handle("system_language", () => st.systemLanguage);
    this.handle("get_settings", () => st.settings);
    this.handle("set_settings", (a) => this.putSettings(a.config as SettingsPayload["config"]));
    this.handle("get_status", () => this.statusNow());
    this.handle("subscribe_level", (a) => {
      if (typeof a.channel !== "number" || !this.channels.has(a.channel)) {
        throw "invalid args `channel` for command `subscribe_level`: not a channel";
      }
      this.levelChannel = a.channel;
      return null;
    });
    this.handle("request_permission", () => {
      const status = this.statusNow();
      if (status) this.emit("status-changed", status);
      return st.permissionResult;
    });
    // The desktop's sound settings open for the microphone where a program
    // for them was found; nothing else has a settings pane here.
    this.handle("open_permission_settings", (a) => {
      if (a.permission === "microphone" && st.status?.soundSettings) return null;
      throw appError("permissionPaneUnsupported", {}, "no settings pane on this system");
    });
    this.handle("quit_app", () => {
      st.quit = true;
      return null;
    });
    this.handle("suspend_shortcuts", () => {
      st.suspended = true;
      return { suspended: true, failures: [] };
    });
    this.handle("resume_shortcuts", () => {
      st.suspended = false;
      return { suspended: false, failures: st.resumeFailures };
    });
    this.handle("check_shortcut", (a) => {
      const shortcut = String(a.shortcut);
      const d = st.settings.config.dictation;
      const other = a.role === "hotkey" ? d.pasteLastHotkey : d.hotkey;
      if (other === shortcut) throw appError("shortcutDuplicate", { shortcut }, `${shortcut} is the other shortcut`);
      if (st.takenShortcuts.includes(shortcut)) throw appError("shortcutInUse", { shortcut }, `${shortcut} is taken`);
      return null;
    });
    this.handle("toggle_dictation", () => {
      const s = st.status;
      if (s) {
        const listening = s.dictation.state === "recording" || s.dictation.state === "arming";
        s.dictation = listening ? { state: "idle" } : { state: "recording", mode: "toggle" };
        this.emit("status-changed", this.statusNow());
      }
      return null;
    });
    this.handle("paste_last_again", () => null);
    this.handle("list_input_devices", () => st.devices);
    this.handle("list_models", () => st.models);
    this.handle("download_model", (a) => {
      const row = this.catalogueRow(a);
      if (row.status.state === "downloading") throw appError("modelBusy", { model: row.id }, `${row.id} downloads already`);
      const done = row.status.state === "partial" ? row.status.bytes : 0;
      row.status = { state: "downloading", bytes: done, total: row.bytes + VAD_BYTES };
      row.error = null;
      this.emit("models-changed", st.models);
      return null;
    });
    this.handle("cancel_download", (a) => {
      const row = this.catalogueRow(a);
      if (row.status.state === "downloading") {
        row.status = { state: "partial", bytes: Math.min(row.status.bytes, row.bytes) };
        row.error = appError("modelDownloadFailed", {}, "download cancelled");
        this.emit("models-changed", st.models);
      }
      return null;
    });
    this.handle("delete_model", (a) => {
      const row = this.catalogueRow(a);
      if (row.active) throw appError("modelActive", { model: row.id }, `${row.id} is in use`);
      if (row.status.state === "downloading") throw appError("modelBusy", { model: row.id }, `${row.id} downloads already`);
      row.status = { state: "missing" };
      row.error = null;
      this.emit("models-changed", st.models);
      return null;
    });
    this.handle("use_model", (a) => {
      const row = this.catalogueRow(a);
      if (row.status.state !== "ready") throw appError("modelNotReady", { model: row.id }, `${row.id} is not on disk`);
      const config = structuredClone(st.settings.config);
      config.dictation.model = row.id;
      config.dictation.modelPath = null;
      return this.putSettings(config);
    });
    this.handle("choose_model_file", () => {
      if (st.chosenFile === null) return null;
      const config = structuredClone(st.settings.config);
      config.dictation.modelPath = st.chosenFile;
      const name = st.chosenFile.split("/").pop() ?? st.chosenFile;
      st.models.rows = st.models.rows.filter((r) => !r.own);
      st.models.rows.push({ id: "own", own: true, label: name, bytes: 0, ramBytes: null, status: { state: "unverified" }, active: true, error: null });
      return this.putSettings(config);
    });
  }
}
