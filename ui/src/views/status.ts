import type { AppError, Permission, PermissionState, Status } from "../ipc/types";
import { pasteCheck } from "../shared/desktop";
import { formatNumber } from "../util/text";

export type Tone = "ok" | "warn" | "accent" | "rec" | "danger";
export type Fix =
  | { kind: "request"; permission: Permission }
  | { kind: "openSoundSettings"; permission: "microphone" }
  | { kind: "chooseMicrophone" }
  | { kind: "download" };

export interface Line {
  key: string;
  params: Record<string, string>;
  tone: Tone;
  fix?: Fix;
}

export function statusLine(status: Status): Line {
  const d = status.dictation;
  switch (d.state) {
    case "idle": {
      const model = status.checks.model.state;
      if (model === "missing") return { key: "status.modelMissing", params: {}, tone: "warn" };
      if (model === "loading") return { key: "status.modelLoading", params: {}, tone: "accent" };
      return { key: "status.ready", params: {}, tone: "ok" };
    }
    case "arming":
    case "recording":
      return { key: "status.listening", params: {}, tone: "rec" };
    case "finalizing":
      return { key: "status.transcribing", params: {}, tone: "accent" };
    case "pasting":
      return { key: "status.pasting", params: {}, tone: "accent" };
    case "error":
      return { key: d.error.messageKey, params: { ...(d.error.params ?? {}) }, tone: "danger", fix: errorFix(d.error, status) };
  }
}

// Linux has no settings pane for pasting; for the microphone the desktop's
// sound settings where a program for them was found, else our own choice.
function microphoneFix(status: Status): Fix {
  return status.soundSettings ? { kind: "openSoundSettings", permission: "microphone" } : { kind: "chooseMicrophone" };
}

function errorFix(error: AppError, status: Status): Fix | undefined {
  return error.kind === "microphoneOff" ? microphoneFix(status) : undefined;
}

export function isListening(status: Status): boolean {
  return status.dictation.state === "arming" || status.dictation.state === "recording";
}

/** Nearest whole number, halves toward positive infinity. */
export function roundLevel(dbfs: number): number {
  return Math.floor(dbfs + 0.5);
}

export interface Meter {
  shown: boolean;
  rounded: number;
  fill: number;
}

export const METER_FLOOR = -60;

/** The level meter: -60 dBFS and below empty, 0 dBFS full. */
export function meterOf(level: number | undefined, listening: boolean): Meter {
  if (!listening || level === undefined) return { shown: false, rounded: METER_FLOOR, fill: 0 };
  const rounded = roundLevel(level);
  const fill = Math.round(Math.min(100, Math.max(0, ((rounded - METER_FLOOR) / -METER_FLOOR) * 100)));
  return { shown: true, rounded, fill };
}

export interface Toggle {
  key: "status.start" | "status.stop";
  disabled: boolean;
  primary: boolean;
}

export function toggleOf(status: Status): Toggle {
  const stop = isListening(status);
  const s = status.dictation.state;
  return { key: stop ? "status.stop" : "status.start", disabled: s === "finalizing" || s === "pasting", primary: !stop };
}

export type CheckId = "microphone" | "accessibility" | "model";

export interface CheckRow {
  id: CheckId;
  ok: boolean;
  state: { key: string; params: Record<string, string> };
  why: string;
  fix?: Fix;
}

function permissionRow(id: Permission, state: PermissionState, denied: Fix | undefined): CheckRow {
  const fix: Fix | undefined = state === "notDetermined" ? { kind: "request", permission: id } : state === "denied" ? denied : undefined;
  return {
    id,
    ok: state === "granted" || state === "notNeeded",
    state: { key: `status.${state}`, params: {} },
    why: `status.${id}Why`,
    fix,
  };
}

function pasteRow(status: Status): CheckRow {
  const paste = pasteCheck(status);
  if (!paste) return permissionRow("accessibility", status.checks.accessibility, undefined);
  return { id: "accessibility", ok: paste.ok, state: { key: paste.key, params: {} }, why: "status.accessibilityWhy" };
}

export function checkRows(status: Status): CheckRow[] {
  const m = status.checks.model;
  const modelKey = { ready: "status.modelReady", loading: "status.modelLoadingRow", missing: "status.modelMissingRow" }[m.state];
  return [
    permissionRow("microphone", status.checks.microphone, microphoneFix(status)),
    pasteRow(status),
    {
      id: "model",
      ok: m.state === "ready",
      state: { key: modelKey, params: { name: m.name } },
      why: "status.modelWhy",
      fix: m.state === "missing" ? { kind: "download" } : undefined,
    },
  ];
}

export const FIX_LABEL: Record<Fix["kind"], string> = {
  request: "status.allow",
  openSoundSettings: "status.openSoundSettings",
  chooseMicrophone: "status.chooseMicrophone",
  download: "status.download",
};

/** The values of the latency line in the interface language's number format. */
export function latencyParams(l: NonNullable<NonNullable<Status["last"]>["latency"]>, lang: string): Record<string, string> {
  return {
    audio: formatNumber(l.audioMs / 1000, lang, 1),
    speech: formatNumber(l.speechMs / 1000, lang, 1),
    decode: formatNumber(l.decodeMs / 1000, lang, 2),
    rtf: formatNumber(l.rtf, lang, 2),
    paste: formatNumber(l.pasteMs, lang, 0),
  };
}
