// Shape checks of every reply and event the page reads. A payload that does
// not have the shape the views read would throw while they draw; it is
// dropped at the door, or, where one field is wrong and a safe value exists,
// only that field falls back, so that its neighbours still show.
import type { HistoryChanged, HistoryEntry, HistoryPage, HistoryState, Revision } from "../history/types";
import type { ModelChoices } from "../onboarding/rules";
import type {
  AppError, InputDevice, Latency, ModelList, ModelRow, SettingsPayload, ShortcutStatus, Stamp, Status, SystemLanguage, View,
} from "./types";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const has = (o: Obj, keys: Record<string, (v: unknown) => boolean>) => Object.entries(keys).every(([k, ok]) => ok(o[k]));
const nullOr = (ok: (v: unknown) => boolean) => (v: unknown) => v === null || ok(v);
const isError = (v: unknown) => isObj(v) && isStr(v.kind) && isStr(v.messageKey) && (v.params === null || isObj(v.params));

const DICTATION_STATES = ["idle", "arming", "recording", "finalizing", "pasting", "error"];

function isDictation(v: unknown): boolean {
  if (!isObj(v) || !DICTATION_STATES.includes(v.state as string)) return false;
  if (v.state === "error") return isError(v.error);
  return true;
}

function isLast(v: unknown): boolean {
  return isObj(v) && isStr(v.text);
}

// Numbers a person reads, bounded by what they can mean: no duration below
// zero or beyond a day, no real-time factor beyond a thousand.
const DAY_MS = 86_400_000;
const inRange = (min: number, max: number) => (v: unknown) => isNum(v) && v >= min && v <= max;
const isDuration = inRange(0, DAY_MS);

function latencyOf(v: unknown): Latency | null {
  const ok = isObj(v) && has(v, { audioMs: isDuration, speechMs: isDuration, decodeMs: isDuration, pasteMs: isDuration, rtf: inRange(0, 1000) });
  return ok ? (v as unknown as Latency) : null;
}

const oneOf = (...values: string[]) => (v: unknown) => isStr(v) && values.includes(v);
const absentOr = (ok: (v: unknown) => boolean) => (v: unknown) => v === undefined || ok(v);
const isPermission = oneOf("granted", "denied", "notDetermined", "restricted", "notNeeded");
const isLabels = (v: unknown) => Array.isArray(v) && v.every(isStr);

// The desktop's side of the record, which a program from before it was
// added does not send: read as an X11 desktop with a tray and our own grab.
const DESKTOP_DEFAULTS = {
  pasteLastHotkey: null,
  trayAvailable: true,
  soundSettings: false,
  session: "x11",
  paste: { method: "x11", ready: true },
} as const;

function isDesktop(v: Obj): boolean {
  const sc = v.shortcuts as Obj;
  return (
    has(v, {
      pasteLastHotkey: absentOr(nullOr(isLabels)),
      trayAvailable: absentOr(isBool),
      soundSettings: absentOr(isBool),
      session: absentOr(oneOf("x11", "wayland")),
      paste: absentOr((p) => isObj(p) && oneOf("x11", "remoteDesktop", "wlroots", "none")(p.method) && isBool(p.ready)),
    }) &&
    has(sc, {
      source: absentOr(oneOf("keyboard", "portal", "none")),
      triggers: absentOr((t) => isObj(t) && has(t, { dictation: nullOr(isStr), pasteLast: nullOr(isStr) })),
    })
  );
}

/** The status as the views read it, or undefined when it has not the shape
 * they need. */
export function statusOf(v: unknown): Status | undefined {
  if (!isStatus(v)) return undefined;
  const shortcuts = { source: "keyboard", triggers: { dictation: null, pasteLast: null }, ...(v.shortcuts as ShortcutStatus) };
  // Timings that cannot be read, or mean nothing, are left out; the text stays.
  const last = v.last === null ? null : { ...v.last, latency: latencyOf(v.last.latency) };
  return { ...DESKTOP_DEFAULTS, ...v, shortcuts, last } as Status;
}

function isStatus(v: unknown): v is Status {
  return (
    isObj(v) &&
    isDictation(v.dictation) &&
    isObj(v.checks) &&
    has(v.checks, { microphone: isPermission, accessibility: isPermission }) &&
    isObj(v.checks.model) &&
    has(v.checks.model, { state: oneOf("ready", "loading", "missing"), name: isStr }) &&
    Array.isArray(v.hotkey) &&
    v.hotkey.every(isStr) &&
    isObj(v.shortcuts) &&
    isBool(v.shortcuts.suspended) &&
    Array.isArray(v.shortcuts.failures) &&
    v.shortcuts.failures.every((f) => isObj(f) && isStr(f.role) && isStr(f.shortcut) && isError(f.error)) &&
    (v.last === null || isLast(v.last)) &&
    (v.inputFallback === undefined || isStr(v.inputFallback)) &&
    isDesktop(v)
  );
}

export function isSettingsPayload(v: unknown): v is SettingsPayload {
  if (!isObj(v) || !isBool(v.persistent) || !(v.notice === null || (isObj(v.notice) && isStr(v.notice.kind)))) return false;
  return isConfig(v.config);
}

/** Settings whose record is whole; a notice or a persistence flag that cannot
 * be read shows as none. The record itself never falls back: every save sends
 * it whole, so a guess would be written to the file. */
export function settingsOf(v: unknown): SettingsPayload | undefined {
  if (!isObj(v) || !isConfig(v.config)) return undefined;
  const notice = isObj(v.notice) && (v.notice.kind === "newerVersion" || v.notice.kind === "unreadable") ? v.notice : null;
  return { ...v, notice, persistent: isBool(v.persistent) ? v.persistent : true } as SettingsPayload;
}

function isConfig(c: unknown): boolean {
  return (
    isObj(c) &&
    isNum(c.version) &&
    isObj(c.audio) &&
    has(c.audio, { inputDevice: nullOr(isStr) }) &&
    isObj(c.vad) &&
    isObj(c.segmenter) &&
    isObj(c.dictation) &&
    has(c.dictation, {
      hotkey: isStr, holdMs: isNum, autoStop: isBool, language: isStr, model: isStr, modelPath: nullOr(isStr),
      pasteLastHotkey: nullOr(isStr), vocabulary: isStr,
    }) &&
    isObj(c.history) &&
    has(c.history, { enabled: isBool, limit: nullOr(isNum), encrypt: isBool, keepAudio: isBool }) &&
    isObj(c.ui) &&
    has(c.ui, { language: isStr, theme: isStr, openAtLogin: isBool, onboardingDone: isBool })
  );
}

/** The parameters of an error as a text can show them: texts, and numbers
 * as their plain digits; anything else is left out, so that the text that
 * needs it falls back to the generic one. */
export function errorParamsOf(v: unknown): Record<string, string> {
  if (!isObj(v)) return {};
  const out: Record<string, string> = {};
  for (const [k, value] of Object.entries(v)) {
    if (isStr(value)) out[k] = value;
    else if (isNum(value) && Math.abs(value) < 1e15) out[k] = String(value);
  }
  return out;
}

// What the other replies and events must hold, with the field fallbacks.

const pick = <T extends string>(v: unknown, values: readonly T[], fallback: T): T => (values.includes(v as T) ? (v as T) : fallback);
const INTERNAL: AppError = { kind: "internal", messageKey: "errors.internal", params: {} };
const errorOr = (v: unknown, fallback: AppError | null) => (isError(v) ? (v as AppError) : fallback);

export function stampOf(v: unknown): Stamp | undefined {
  return isObj(v) && isStr(v.version) && isStr(v.sha) ? { version: v.version, sha: v.sha } : undefined;
}

export function systemLanguageOf(v: unknown): SystemLanguage | undefined {
  if (!isObj(v)) return undefined;
  const system = pick(v.system, ["de", "en"] as const, "en");
  return {
    locale: isStr(v.locale) ? v.locale : null,
    system,
    ui: pick(v.ui, ["de", "en"] as const, system),
    dictation: pick(v.dictation, ["de", "en", "auto"] as const, "auto"),
  };
}

export function statusOrNull(v: unknown): Status | null | undefined {
  return v === null ? null : statusOf(v);
}

export function devicesOf(v: unknown): InputDevice[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.filter((d): d is InputDevice => isObj(d) && isStr(d.id) && isStr(d.description) && isBool(d.isDefault));
}

const ROW_STATES = ["missing", "verifying", "ready", "unverified", "gone", "failed", "partial", "downloading"];

// No model file is larger than a petabyte.
const isBytes = inRange(0, 1e15);

function rowOf(v: unknown): ModelRow | undefined {
  if (!isObj(v) || !has(v, { id: isStr, own: isBool, label: isStr, bytes: isBytes, ramBytes: nullOr(isBytes), active: isBool })) return undefined;
  const st = v.status;
  if (!isObj(st) || !ROW_STATES.includes(st.state as string)) return undefined;
  if ((st.state === "partial" || st.state === "downloading") && !isBytes(st.bytes)) return undefined;
  if (st.state === "downloading" && !isBytes(st.total)) return undefined;
  return { ...(v as unknown as ModelRow), error: errorOr(v.error, null) };
}

/** A list of models; a row that cannot be read is left out. */
export function modelsOf(v: unknown): ModelList | undefined {
  if (!isObj(v) || !Array.isArray(v.rows)) return undefined;
  return { rows: v.rows.map(rowOf).filter((r): r is ModelRow => r !== undefined) };
}

export function modelChoicesOf(v: unknown): ModelChoices | undefined {
  return isObj(v) && isStr(v.recommended) && isLabels(v.choices) ? (v as unknown as ModelChoices) : undefined;
}

export function shortcutStatusOf(v: unknown): ShortcutStatus | undefined {
  if (!isObj(v) || !isBool(v.suspended)) return undefined;
  const failures = Array.isArray(v.failures) ? v.failures.filter((f) => isObj(f) && isStr(f.role) && isStr(f.shortcut) && isError(f.error)) : [];
  return { suspended: v.suspended, failures } as ShortcutStatus;
}

const count = (v: unknown) => (isNum(v) && v >= 0 ? Math.floor(v) : 0);

/** The history's state; each field that cannot be read takes the value of a
 * history that offers nothing: no passphrase, nothing counted. */
export function historyStateOf(v: unknown): HistoryState | undefined {
  if (!isObj(v)) return undefined;
  return {
    ...v,
    error: v.error === null || v.error === undefined ? null : errorOr(v.error, INTERNAL),
    encryption: pick(v.encryption, ["off", "on", "keyUnavailable", "locked"] as const, "off"),
    passphrase: v.passphrase === true,
    readOnly: v.readOnly === true,
    count: count(v.count),
    held: count(v.held),
  };
}

// The instants a date can hold; beyond them no time can be written.
const isTime = (v: unknown) => isNum(v) && Math.abs(v) <= 8.64e15;

const isItem = (i: Obj) =>
  has(i, {
    id: isNum, atMs: isTime, text: isStr, shownText: nullOr(isStr), shownRevision: nullOr(isNum), targetApp: nullOr(isStr),
    language: isStr, model: isStr, hasAudio: isBool, audioMs: isDuration,
  });

// An entry whose item cannot be read but names its id is listed as
// unreadable, so that it can still be deleted.
function entryOf(v: unknown): HistoryEntry | undefined {
  if (!isObj(v) || !isObj(v.item) || !isNum(v.item.id)) return undefined;
  const item = v.item;
  if (v.kind === "item" && isItem(item)) return v as unknown as HistoryEntry;
  return { kind: "unreadable", item: { ...item, id: item.id as number, atMs: isTime(item.atMs) ? (item.atMs as number) : 0 } };
}

export function historyPageOf(v: unknown): HistoryPage | undefined {
  if (!isObj(v) || !Array.isArray(v.entries)) return undefined;
  const next = isObj(v.next) && isNum(v.next.atMs) && isNum(v.next.id) ? (v.next as unknown as HistoryPage["next"]) : null;
  return { entries: v.entries.map(entryOf).filter((e): e is HistoryEntry => e !== undefined), next };
}

export function historyChangedOf(v: unknown): HistoryChanged | undefined {
  const state = isObj(v) ? historyStateOf(v.state) : undefined;
  if (!state) return undefined;
  const r = (v as Obj).retranscribe;
  const retranscribe = isObj(r) && isNum(r.item) ? { item: r.item, revision: isNum(r.revision) ? r.revision : null, error: errorOr(r.error, null) } : null;
  return { state, retranscribe };
}

/** A re-transcription's revisions; one that cannot be read is left out, so
 * that a new text is never offered empty. */
export function revisionsOf(v: unknown): Revision[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.filter(
    (r): r is Revision =>
      isObj(r) && has(r, { id: isNum, item: isNum, atMs: isTime, text: isStr, model: isStr, language: isStr, decodeMs: isDuration }),
  );
}

export function viewOf(v: unknown): View | undefined {
  return v === "settings" || v === "models" || v === "changelog" ? v : undefined;
}
