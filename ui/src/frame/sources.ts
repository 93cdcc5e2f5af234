import { useState } from "react";

// The sources start in the commit of the first render, before the browser
// paints, so the first replies are on their way while the frame is drawn.
import { callCommand, isInShell, listenEvent, subscribeLevel, toAppError } from "../ipc/client";
import { isSettingsPayload } from "../ipc/shapes";
import type { AppError, SettingsPayload, Stamp, Status, SystemLanguage, View } from "../ipc/types";
import type { Load } from "../shared/StateCard";
import { useLayoutScope } from "../util/scope";
import { applyLanguage, applyTheme, languageOf } from "./appearance";
import { pageStart, type PageStart } from "./start";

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
  load: Load;
}

/** Waits between reads of settings that failed, growing to the last one. */
export const SETTINGS_RETRY_MS = [1000, 2000, 5000, 10_000, 30_000];

// Until the back end names the system's language, the language the page
// started in stands in for it: the program's for the settings it was served
// with, or the web view's own (from the same locale).
function standIn(start: PageStart): SystemLanguage {
  return { locale: null, system: start.lang, ui: start.lang, dictation: "auto" };
}

/** Keeps the page's settings: every "settings-changed" event, listened to
 * before the first read, the read itself, tried again with growing waits
 * until settings arrive, and every reply that a view adopts. Language and
 * theme follow each of them. A payload whose text equals the one in force
 * changes nothing. The system's language is asked for beside the settings,
 * never before them: each answers for itself. Until either answers, and
 * where both fail, the language and theme the page started in stay. */
export function useSettingsSource(onNavigate: (view: View) => void): SettingsSource {
  const [settings, setSettings] = useState<SettingsPayload>();
  const [error, setError] = useState<AppError>();
  const [state] = useState(() => {
    const start = pageStart();
    const held = {
      start,
      system: undefined as SystemLanguage | undefined,
      text: undefined as string | undefined,
      payload: undefined as SettingsPayload | undefined,
      timer: undefined as ReturnType<typeof setTimeout> | undefined,
      retry: () => {},
      accept: (payload: SettingsPayload) => {
        if (!isSettingsPayload(payload)) {
          console.warn("voxlane: settings of the wrong shape were dropped", payload);
          return;
        }
        applyLanguage(languageOf(payload, held.system ?? standIn(start)));
        applyTheme(payload.config.ui.theme);
        clearTimeout(held.timer);
        setError(undefined);
        const text = JSON.stringify(payload);
        if (text === held.text) return;
        held.text = text;
        held.payload = payload;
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
    const start = state.start;
    const failed = (e: unknown) => console.warn("voxlane: the shell's settings are not available", e);
    scope.listen<View>("navigate", onNavigate);
    let tries = 0;
    let reading = false;
    let asking = false;
    const askSystem = () => {
      if (state.system || asking) return;
      asking = true;
      callCommand("system_language")
        .then((system) => {
          if (!scope.active) return;
          state.system = system;
          applyLanguage(state.payload ? languageOf(state.payload, system) : system.ui);
        }, failed) // the settings still name the language, or the start's stays
        .finally(() => void (asking = false));
    };
    const read = async () => {
      clearTimeout(state.timer);
      if (reading || !scope.active) return;
      reading = true;
      askSystem();
      try {
        const first = await callCommand("get_settings");
        if (scope.active) state.accept(first);
      } catch (e) {
        if (!scope.active || state.text !== undefined) return;
        failed(e);
        applyTheme(start.theme);
        setError(toAppError(e));
        state.timer = setTimeout(() => void read(), SETTINGS_RETRY_MS[Math.min(tries++, SETTINGS_RETRY_MS.length - 1)]);
      } finally {
        reading = false;
      }
    };
    state.retry = () => void read();
    scope.add(() => {
      clearTimeout(state.timer);
      state.retry = () => {};
    });
    // Listen first, so that a change made while the read is on its way is not lost.
    listenEvent("settings-changed", (p) => scope.active && state.accept(p))
      .then((unlisten) => scope.add(unlisten), failed)
      .finally(() => void read());
  }, []);

  const [retry] = useState(() => () => state.retry());
  return { settings, accept: state.accept, load: { error, retry } };
}

export interface StatusFeed {
  status: Status | null | undefined;
  level: number | undefined;
  /** The last poll got no reply in time or failed; cleared by the next reply or event. */
  stalled: boolean;
  /** The failure of the last poll while no status is held. */
  load: Load;
}

/** The live status: polled while the page is visible and in use, one poll
 * at a time, replaced by every "status-changed" event, and the level from the
 * level channel. A status equal to the one shown changes nothing. A poll that
 * fails, however fast, counts as the program not answering, as one that gets
 * no reply in time does. */
export function useStatusFeed(): StatusFeed {
  const [status, setStatus] = useState<Status | null>();
  const [level, setLevel] = useState<number>();
  const [stalled, setStalled] = useState(false);
  const [error, setError] = useState<AppError>();
  const [control] = useState({ retry: () => {} });
  useLayoutScope((scope) => {
    if (!isInShell()) return;
    let shown: string | undefined;
    let silent = false;
    const setSilent = (value: boolean) => {
      if (value === silent) return;
      silent = value;
      setStalled(value);
    };
    const adopt = (s: Status | null) => {
      setSilent(false);
      setError(undefined);
      const text = JSON.stringify(s);
      if (text === shown) return;
      shown = text;
      setStatus(s);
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
    let polling = false;
    // The next poll waits for this one's reply, its failure or its time-out.
    const poll = () => {
      quietTicks += 1;
      if (document.visibilityState === "hidden") return next();
      polling = true;
      const call = callCommand("get_status", {}, { timeoutMs: STATUS_TIMEOUT_MS });
      scope.settle(call, adopt, (e) => {
        console.warn("voxlane: no status", e);
        setSilent(true);
        if (shown === undefined) setError(toAppError(e));
      });
      call.catch(() => undefined).finally(() => {
        polling = false;
        next();
      });
    };
    control.retry = () => {
      quietTicks = 0;
      if (polling || !scope.active) return;
      clearTimeout(timer);
      resting = false;
      poll();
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
    scope.listen<Status>("status-changed", adopt);
    scope.track(subscribeLevel((dbfs) => scope.active && setLevel(dbfs)));
  }, []);
  const [retry] = useState(() => () => control.retry());
  return { status, level, stalled, load: { error, retry } };
}
