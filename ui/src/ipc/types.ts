// Payloads of the back end as the page reads them.

export interface AppError {
  kind: string;
  messageKey: string;
  params: Record<string, string> | null;
  detail?: string;
}

export type Language = "de" | "en" | "auto";
export type UiLanguage = "system" | "en" | "de";
export type Theme = "system" | "light" | "dark";

export interface Config {
  version: number;
  audio: { inputDevice: string | null };
  vad: { marginDb: number; minLevelDb: number; floorFallMs: number; floorRiseMs: number };
  segmenter: {
    onsetFrames: number; preRollMs: number; postRollMs: number; pauseMs: number;
    noSpeechMs: number; maxMs: number; deadInputMs: number;
  };
  dictation: {
    hotkey: string; holdMs: number; autoStop: boolean; language: Language; partialMs: number;
    restoreClipboard: boolean; restoreDelayMs: number; cancelNoticeMs: number; model: string;
    modelPath: string | null; modelUnloadMin: number; pasteLastHotkey: string | null; vocabulary: string;
  };
  history: { enabled: boolean; limit: number | null; encrypt: boolean; keepAudio: boolean };
  ui: { language: UiLanguage; theme: Theme; openAtLogin: boolean; onboardingDone: boolean };
}

export type Notice =
  | { kind: "newerVersion"; found: number }
  | { kind: "unreadable"; setAside: string | null; reason: string };

export interface SettingsPayload {
  config: Config;
  notice: Notice | null;
  persistent: boolean;
}

export interface SystemLanguage {
  locale: string | null;
  system: "de" | "en";
  ui: "de" | "en";
  dictation: Language;
}

export interface Stamp { version: string; sha: string }

export type PermissionState = "granted" | "denied" | "notDetermined" | "restricted" | "notNeeded";
export type Permission = "microphone" | "accessibility";
export type Role = "hotkey" | "pasteLast";

export type DictationState =
  | { state: "idle" | "arming" | "finalizing" | "pasting" }
  | { state: "recording"; mode: "toggle" | "hold" }
  | { state: "error"; error: AppError };

export interface ShortcutFailure { role: Role; shortcut: string; error: AppError }
export interface ShortcutStatus { suspended: boolean; failures: ShortcutFailure[] }

export interface Latency { audioMs: number; speechMs: number; decodeMs: number; pasteMs: number; rtf: number }

/** How global shortcuts reach the program: its own keyboard grab, the
 * desktop's shortcuts portal, or none at all. */
export type ShortcutSource = "keyboard" | "portal" | "none";

export interface StatusShortcuts extends ShortcutStatus {
  source: ShortcutSource;
  /** The trigger text the desktop's portal reports for each shortcut. */
  triggers: { dictation: string | null; pasteLast: string | null };
}

export type Session = "x11" | "wayland";
export type PasteMethod = "x11" | "remoteDesktop" | "wlroots" | "none";

export interface Status {
  dictation: DictationState;
  checks: {
    microphone: PermissionState;
    accessibility: PermissionState;
    model: { state: "ready" | "loading" | "missing"; name: string };
  };
  /** The labels the current keyboard layout prints on the shortcut's keys. */
  hotkey: string[];
  pasteLastHotkey: string[] | null;
  shortcuts: StatusShortcuts;
  /** The latency is null where the program's timings cannot be shown. */
  last: { text: string; latency: Latency | null } | null;
  inputFallback?: string;
  trayAvailable: boolean;
  /** A desktop sound-settings program opens for the microphone. */
  soundSettings: boolean;
  session: Session;
  paste: { method: PasteMethod; ready: boolean };
}

export interface Level { dbfs: number }

export type RowState =
  | { state: "missing" | "verifying" | "ready" | "unverified" | "gone" | "failed" }
  | { state: "partial"; bytes: number }
  | { state: "downloading"; bytes: number; total: number };

export interface ModelRow {
  id: string;
  own: boolean;
  label: string;
  bytes: number;
  ramBytes: number | null;
  status: RowState;
  active: boolean;
  error: AppError | null;
}

export interface ModelList { rows: ModelRow[] }

export interface InputDevice { id: string; description: string; isDefault: boolean }

export type View = "settings" | "models" | "changelog";
