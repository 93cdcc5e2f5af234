import type { Config, ModelRow, PermissionState, Status } from "../ipc/types";

export const STEPS = ["welcome", "microphone", "accessibility", "model", "hotkey", "try"] as const;
export type Step = (typeof STEPS)[number];

export interface ModelChoices {
  recommended: string;
  choices: string[];
}

/** unset: `try` not entered yet; null: entered with no last dictation. */
export type Baseline = string | null | undefined;

const allowed = (s: PermissionState) => s === "granted" || s === "notNeeded";

/** The last dictation as the bridge passed it, as JSON text: a new dictation
 * with other text or timings gives another text. */
export function fingerprint(status: Status | null | undefined): string | null {
  return status?.last ? JSON.stringify(status.last) : null;
}

export function tried(baseline: Baseline, status: Status | null | undefined): boolean {
  const now = fingerprint(status);
  return baseline !== undefined && now !== null && now !== baseline;
}

/** The trial as the page follows it: no take yet, a take under way, or a
 * take that went back to idle without a new last dictation (silence, or a
 * model that recognised nothing). */
export type Trial = "waiting" | "taking" | "empty";

export function nextTrial(trial: Trial, baseline: Baseline, status: Status | null | undefined): Trial {
  if (baseline === undefined || !status) return trial;
  const state = status.dictation.state;
  if (state === "arming" || state === "recording" || state === "finalizing" || state === "pasting") return "taking";
  if (state === "idle" && trial === "taking" && !tried(baseline, status)) return "empty";
  return trial === "taking" ? "waiting" : trial;
}

export function activeRow(rows: ModelRow[] | undefined): ModelRow | undefined {
  return rows?.find((r) => r.active);
}

export function complete(step: Step, status: Status | null | undefined, rows: ModelRow[] | undefined, baseline: Baseline): boolean {
  switch (step) {
    case "welcome":
      return true;
    case "microphone":
      return !!status && allowed(status.checks.microphone);
    case "accessibility":
      // On Wayland the step describes what the desktop offers: nothing to
      // allow here, and without a paste method the text stays on the clipboard.
      return !!status && (status.session === "wayland" || allowed(status.checks.accessibility));
    case "model":
      return activeRow(rows)?.status.state === "ready";
    case "hotkey":
      // Without global shortcuts the user binds the command in the desktop.
      if (status?.shortcuts.source === "none") return true;
      return !!status && !status.shortcuts.suspended && !status.shortcuts.failures.some((f) => f.role === "hotkey");
    case "try":
      return tried(baseline, status);
  }
}

/** Where the onboarding opens: the welcome for a fresh setup, else the first
 * incomplete step after it, else the trial. */
export function startStep(status: Status | null | undefined, rows: ModelRow[] | undefined): Step {
  const mic = status?.checks.microphone;
  // On Wayland a ready paste method grants Accessibility before any setup.
  const pasteAllowed = status?.session === "x11" && status.checks.accessibility === "granted";
  const begun =
    (!!status && (mic === "granted" || mic === "denied" || mic === "restricted" || pasteAllowed)) ||
    (activeRow(rows) !== undefined && activeRow(rows)!.status.state !== "missing");
  if (!begun) return "welcome";
  return STEPS.slice(1).find((s) => !complete(s, status, rows, undefined)) ?? "try";
}

/** The model the onboarding chooses once, or undefined to leave the choice alone. */
export function recommendation(config: Config, offer: ModelChoices, rows: ModelRow[]): string | undefined {
  const d = config.dictation;
  const active = activeRow(rows);
  if (d.modelPath !== null) return undefined;
  if (d.model === offer.recommended) return undefined;
  if (offer.choices.includes(d.model) && active && active.status.state !== "missing") return undefined;
  return offer.recommended;
}

export const NEED: Partial<Record<Step, string>> = {
  microphone: "onboarding.needMicrophone",
  accessibility: "onboarding.needAccessibility",
  model: "onboarding.needModel",
  hotkey: "onboarding.needHotkey",
  try: "onboarding.needTry",
};
