import { useState } from "react";

// The sources start in the commit of the first render, before the browser
// paints, so the first replies are on their way while the frame is drawn.
import { callCommand, isInShell, isNotAnswering, listenEvent, subscribeLevel, toAppError } from "../ipc/client";
import { isSettingsPayload, statusOf } from "../ipc/shapes";
import type { SettingsPayload, Stamp, Status, SystemLanguage, View } from "../ipc/types";
import { useLayoutScope } from "../util/scope";
import { applyLanguage, applyTheme, languageOf } from "./appearance";

/**
 * Every change arrives as "status-changed"; the poll only finds a program that
 * stopped answering, which matters while someone uses the window.
 */
export const STATUS_POLL_MS = 5000;
/**
 * After this long without input in the page the poll rests until the next
 * input or showing: even a small reply wakes WebKit's collector and
 * scavenger, so a polled window left open is never idle.
 */
export const STATUS_PRESENCE_MS = 60_000;
/** What counts as someone using the window. */
const PRESENCE_EVENTS = ["pointermove", "pointerdown", "keydown", "wheel", "focus"] as const;
/** A status poll without a reply by then means the program is not answering. */
export const STATUS_TIMEOUT_MS = 5000;

/** The build stamp for the footer; none outside the shell or on failure. */
export function useStamp(): Stamp | undefined {
  const [stamp, setStamp] = useState<Stamp>();
  useLayoutScope((scope) => {
    if (isInShell()) scope.settle(callCommand("app_stamp"), setStamp);
  }, []);
  return stamp;
}

export interface SettingsSource {
  settings: SettingsPayload | undefined;
  accept: (payload: SettingsPayload) => void;
}

/** Keeps the page's settings: the first read, every "settings-changed" event
 * and every reply that a view adopts. Language and theme follow each of them.
 * A payload whose text equals the one in force changes nothing. */
export function useSettingsSource(onNavigate: (view: View) => void): SettingsSource {
  const [settings, setSettings] = useState<SettingsPayload>();
  const [state] = useState(() => {
    const held = {
      system: undefined as SystemLanguage | undefined,
      text: undefined as string | undefined,
      accept: (payload: SettingsPayload) => {
        if (!isSettingsPayload(payload)) {
          console.warn("voxlane: settings of the wrong shape were dropped", payload);
          return;
        }
        if (held.system) {
          applyLanguage(languageOf(payload, held.system));
          applyTheme(payload.config.ui.theme);
        }
        const text = JSON.stringify(payload);
        if (text === held.text) return;
        held.text = text;
        setSettings(payload);
      },
    };
    return held;
  });

  useLayoutScope((scope) => {
    if (!isInShell()) {
      applyTheme("system");
      return;
    }
    scope.listen<View>("navigate", onNavigate);
    (async () => {
      const system = await callCommand("system_language");
      if (!scope.active) return;
      applyLanguage(system.ui);
      const first = await callCommand("get_settings");
      if (!scope.active) return;
      if (!isSettingsPayload(first)) throw toAppError(new Error("settings of the wrong shape"));
      state.system = system;
      state.accept(first);
      scope.add(await listenEvent<SettingsPayload>("settings-changed", (p) => scope.active && state.accept(p)));
    })().catch((e) => {
      console.warn("voxlane: the shell's settings are not available", e);
      if (scope.active) applyTheme("system");
    });
  }, []);

  return { settings, accept: state.accept };
}

export interface StatusFeed {
  status: Status | null | undefined;
  level: number | undefined;
  /** The last poll got no reply in time; cleared by the next reply or event. */
  stalled: boolean;
}

/** The live status: polled while the page is visible and in use, one poll
 * at a time, replaced by every "status-changed" event, and the level from the
 * level channel. A status equal to the one shown changes nothing; one of the
 * wrong shape is dropped. */
export function useStatusFeed(): StatusFeed {
  const [status, setStatus] = useState<Status | null>();
  const [level, setLevel] = useState<number>();
  const [stalled, setStalled] = useState(false);
  useLayoutScope((scope) => {
    if (!isInShell()) return;
    let shown: string | undefined;
    let silent = false;
    const setSilent = (value: boolean) => {
      if (value === silent) return;
      silent = value;
      setStalled(value);
    };
    const adopt = (s: unknown) => {
      const read = s === null ? null : statusOf(s);
      if (read === undefined) {
        console.warn("voxlane: a status of the wrong shape was dropped", s);
        return;
      }
      setSilent(false);
      const text = JSON.stringify(s);
      if (text === shown) return;
      shown = text;
      setStatus(read);
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    let quietTicks = 0; // ticks since the last input or showing
    let resting = false;
    const next = () => {
      if (!scope.active) return;
      if (quietTicks * STATUS_POLL_MS >= STATUS_PRESENCE_MS) {
        resting = true;
        return;
      }
      timer = setTimeout(poll, STATUS_POLL_MS);
    };
    // The next poll waits for this one's reply, its failure or its time-out.
    const poll = () => {
      quietTicks += 1;
      if (document.visibilityState === "hidden") return next();
      const call = callCommand("get_status", {}, { timeoutMs: STATUS_TIMEOUT_MS });
      scope.settle(call, adopt, (e) => {
        console.warn("voxlane: no status", e);
        if (isNotAnswering(toAppError(e))) setSilent(true);
      });
      call.catch(() => undefined).finally(next);
    };
    // Someone is back after a rest: ask at once, so a program that stopped
    // answering meanwhile is named before they act.
    const present = () => {
      quietTicks = 0;
      if (!resting || document.visibilityState === "hidden") return;
      resting = false;
      poll();
    };
    poll();
    scope.add(() => clearTimeout(timer));
    for (const type of PRESENCE_EVENTS) {
      window.addEventListener(type, present, { capture: true, passive: true });
      scope.add(() => window.removeEventListener(type, present, { capture: true }));
    }
    document.addEventListener("visibilitychange", present);
    scope.add(() => document.removeEventListener("visibilitychange", present));
    scope.listen<unknown>("status-changed", adopt);
    scope.track(subscribeLevel((dbfs) => scope.active && setLevel(dbfs)));
  }, []);
  return { status, level, stalled };
}
