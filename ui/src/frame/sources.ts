import { useLayoutEffect, useState } from "react";

// The sources start in the commit of the first render, before the browser
// paints, so the first replies are on their way while the frame is drawn.
import { callCommand, isInShell, isNotAnswering, listenEvent, subscribeLevel, toAppError } from "../ipc/client";
import { isSettingsPayload, statusOf } from "../ipc/shapes";
import type { SettingsPayload, Stamp, Status, SystemLanguage, View } from "../ipc/types";
import { Registrations } from "../util/registrations";
import { applyLanguage, applyTheme, languageOf } from "./appearance";

export const STATUS_POLL_MS = 1000;
/** A status poll without a reply by then means the program is not answering. */
export const STATUS_TIMEOUT_MS = 5000;

/** The build stamp for the footer; none outside the shell or on failure. */
export function useStamp(): Stamp | undefined {
  const [stamp, setStamp] = useState<Stamp>();
  useLayoutEffect(() => {
    if (!isInShell()) return;
    const regs = new Registrations();
    callCommand("app_stamp").then((s) => regs.active && setStamp(s), () => undefined);
    return () => regs.close();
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
  const [state] = useState(() => ({
    system: undefined as SystemLanguage | undefined,
    text: undefined as string | undefined,
    adopt: (_: SettingsPayload) => {},
    accept: (p: SettingsPayload) => state.adopt(p),
  }));

  state.adopt = (payload: SettingsPayload) => {
    if (!isSettingsPayload(payload)) {
      console.warn("voxlane: settings of the wrong shape were dropped", payload);
      return;
    }
    if (state.system) {
      applyLanguage(languageOf(payload, state.system));
      applyTheme(payload.config.ui.theme);
    }
    const text = JSON.stringify(payload);
    if (text === state.text) return;
    state.text = text;
    setSettings(payload);
  };

  useLayoutEffect(() => {
    if (!isInShell()) {
      applyTheme("system");
      return;
    }
    const regs = new Registrations();
    regs.track(listenEvent<View>("navigate", (v) => regs.active && onNavigate(v)));
    (async () => {
      const system = await callCommand("system_language");
      if (!regs.active) return;
      applyLanguage(system.ui);
      const first = await callCommand("get_settings");
      if (!regs.active) return;
      if (!isSettingsPayload(first)) throw toAppError(new Error("settings of the wrong shape"));
      state.system = system;
      state.adopt(first);
      regs.add(await listenEvent<SettingsPayload>("settings-changed", (p) => regs.active && state.adopt(p)));
    })().catch((e) => {
      console.warn("voxlane: the shell's settings are not available", e);
      if (regs.active) applyTheme("system");
    });
    return () => regs.close();
  }, []);

  return { settings, accept: state.accept };
}

export interface StatusFeed {
  status: Status | null | undefined;
  level: number | undefined;
  /** The last poll got no reply in time; cleared by the next reply or event. */
  stalled: boolean;
}

/** The live status: polled each second while the page is visible, one poll
 * at a time, replaced by every "status-changed" event, and the level from the
 * level channel. A status equal to the one shown changes nothing; one of the
 * wrong shape is dropped. */
export function useStatusFeed(): StatusFeed {
  const [status, setStatus] = useState<Status | null>();
  const [level, setLevel] = useState<number>();
  const [stalled, setStalled] = useState(false);
  useLayoutEffect(() => {
    if (!isInShell()) return;
    const regs = new Registrations();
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
    const next = () => {
      if (regs.active) timer = setTimeout(poll, STATUS_POLL_MS);
    };
    // The next poll waits for this one's reply, its failure or its time-out.
    const poll = () => {
      if (document.visibilityState === "hidden") return next();
      callCommand("get_status", {}, { timeoutMs: STATUS_TIMEOUT_MS }).then(
        (s) => regs.active && adopt(s),
        (e) => {
          if (!regs.active) return;
          console.warn("voxlane: no status", e);
          if (isNotAnswering(toAppError(e))) setSilent(true);
        },
      ).finally(next);
    };
    poll();
    regs.add(() => clearTimeout(timer));
    regs.track(listenEvent<unknown>("status-changed", (s) => regs.active && adopt(s)));
    regs.track(subscribeLevel((dbfs) => regs.active && setLevel(dbfs)));
    return () => regs.close();
  }, []);
  return { status, level, stalled };
}
