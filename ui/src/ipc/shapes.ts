// Shape checks of the two live feeds. A payload that does not have the shape
// the views read would throw while they draw; it is dropped at the door.
import type { SettingsPayload, ShortcutStatus, Status } from "./types";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const has = (o: Obj, keys: Record<string, (v: unknown) => boolean>) => Object.entries(keys).every(([k, ok]) => ok(o[k]));
const nullOr = (ok: (v: unknown) => boolean) => (v: unknown) => v === null || ok(v);
const isError = (v: unknown) => isObj(v) && isStr(v.kind) && isStr(v.messageKey) && (v.params === null || isObj(v.params));

function isDictation(v: unknown): boolean {
  if (!isObj(v) || !isStr(v.state)) return false;
  if (v.state === "error") return isError(v.error);
  return true;
}

function isLast(v: unknown): boolean {
  return isObj(v) && isStr(v.text) && isObj(v.latency) && has(v.latency, { audioMs: isNum, speechMs: isNum, decodeMs: isNum, pasteMs: isNum, rtf: isNum });
}

const oneOf = (...values: string[]) => (v: unknown) => isStr(v) && values.includes(v);
const absentOr = (ok: (v: unknown) => boolean) => (v: unknown) => v === undefined || ok(v);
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
  return { ...DESKTOP_DEFAULTS, ...v, shortcuts } as Status;
}

function isStatus(v: unknown): v is Status {
  return (
    isObj(v) &&
    isDictation(v.dictation) &&
    isObj(v.checks) &&
    has(v.checks, { microphone: isStr, accessibility: isStr }) &&
    isObj(v.checks.model) &&
    has(v.checks.model, { state: isStr, name: isStr }) &&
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
  const c = v.config;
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
