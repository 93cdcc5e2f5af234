import type { AppError } from "../ipc/types";

const MODIFIER_CODES = new Set(
  ["Shift", "Control", "Alt", "Meta", "OS"].flatMap((m) => [m, m + "Left", m + "Right"]),
);

const NAMED_CODES = new Set([
  "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period",
  "Quote", "Semicolon", "Slash", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End",
  "Home", "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
  "NumLock", "PrintScreen", "ScrollLock", "Pause", "Escape",
  ...Array.from({ length: 10 }, (_, i) => `Numpad${i}`),
  "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadMultiply",
  "NumpadSubtract",
]);

export function isModifierCode(code: string): boolean {
  return MODIFIER_CODES.has(code);
}

function isFunctionKey(code: string): boolean {
  const m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  return m !== null;
}

/** The key name of a physical key code, or undefined when it has none. */
export function keyName(code: string): string | undefined {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (isFunctionKey(code) || NAMED_CODES.has(code)) return code;
  return undefined;
}

export interface KeyPress {
  code: string;
  key: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  /** The Super key (the event's meta flag, or a Super key held down). */
  super: boolean;
}

export type Outcome =
  | { kind: "wait" }
  | { kind: "cancel" }
  | { kind: "refused"; error: AppError }
  | { kind: "combo"; text: string };

function refused(kind: string, shortcut: string): Outcome {
  return { kind: "refused", error: { kind, messageKey: `errors.${kind}`, params: { shortcut } } };
}

/** What one key-down means while a shortcut is being recorded. */
export function outcomeOf(press: KeyPress): Outcome {
  if (isModifierCode(press.code)) return { kind: "wait" };
  if (press.code === "Escape" && !press.ctrl && !press.alt && !press.shift && !press.super) {
    return { kind: "cancel" };
  }
  const name = keyName(press.code);
  if (name === undefined) {
    const text = [...press.key].length === 1 ? press.key.toUpperCase() : press.key;
    return refused("shortcutInvalid", text);
  }
  if (!press.ctrl && !press.alt && !press.super && !isFunctionKey(press.code)) {
    return refused("shortcutNoModifier", name);
  }
  const parts = [press.ctrl && "Ctrl", press.alt && "Alt", press.shift && "Shift", press.super && "Super", name];
  return { kind: "combo", text: parts.filter(Boolean).join("+") };
}

/** The key caps of a stored combination: its parts as they are named. */
export function displayParts(combo: string): string[] {
  return combo.split("+").map((p) => p.trim());
}
