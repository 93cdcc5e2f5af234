// What the desktop behind the window offers, as the views show it: how a
// shortcut reaches the program and how a transcript gets pasted.
import type { TFunction } from "i18next";
import { keyWord } from "../controls/keyNames";
import type { Role, Status } from "../ipc/types";

/** The command a desktop without global shortcuts binds to a key. */
export const TOGGLE_COMMAND = "voxlane --toggle";

export type ShortcutShown =
  /** Our own grab: the labels the keyboard layout prints on the keys. */
  | { kind: "keys"; labels: string[] }
  /** The desktop's portal holds it; the trigger as the desktop words it, if known. */
  | { kind: "desktop"; trigger: string | null }
  /** No global shortcut at all: the command to bind instead. */
  | { kind: "command"; command: string }
  | { kind: "unavailable" }
  | { kind: "unset" };

export function shortcutShown(status: Status, role: Role): ShortcutShown {
  const { source, triggers } = status.shortcuts;
  const dictation = role === "hotkey";
  if (source === "portal") return { kind: "desktop", trigger: dictation ? triggers.dictation : triggers.pasteLast };
  if (source === "none") return dictation ? { kind: "command", command: TOGGLE_COMMAND } : { kind: "unavailable" };
  const labels = dictation ? status.hotkey : status.pasteLastHotkey;
  return labels && labels.length > 0 ? { kind: "keys", labels } : { kind: "unset" };
}

/** The dictation shortcut inside a sentence ("Press … and speak"). */
export function shortcutWords(t: TFunction, status: Status): string {
  const shown = shortcutShown(status, "hotkey");
  switch (shown.kind) {
    case "keys":
      return shown.labels.map((l) => keyWord(t, l)).join("+");
    case "desktop":
      return shown.trigger ?? t("shortcut.desktops");
    case "command":
      return t("shortcut.boundKey", { command: shown.command });
    default:
      return t("shortcut.yours");
  }
}

export interface PasteCheck {
  ok: boolean;
  /** The state text of the status view's check and the onboarding's step. */
  key: string;
}

/** On Wayland the check describes the paste method the session offers;
 * an X11 session needs nothing. */
export function pasteCheck(status: Status): PasteCheck | undefined {
  if (status.session !== "wayland") return undefined;
  const { method, ready } = status.paste;
  switch (method) {
    case "remoteDesktop":
      return ready ? { ok: true, key: "paste.portalAllowed" } : { ok: false, key: "paste.portalNotYet" };
    case "wlroots":
      return ready ? { ok: true, key: "paste.compositor" } : { ok: false, key: "paste.none" };
    default:
      return { ok: false, key: "paste.none" };
  }
}
