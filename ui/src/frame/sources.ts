import { useLayoutEffect, useState } from "react";

// The sources start in the commit of the first render, before the browser
// paints, so the first replies are on their way while the frame is drawn.
import { callCommand, isInShell, listenEvent, subscribeLevel } from "../ipc/client";
import type { SettingsPayload, Stamp, Status, SystemLanguage, View } from "../ipc/types";
import { Registrations } from "../util/registrations";
import { applyLanguage, applyTheme, languageOf } from "./appearance";

export const STATUS_POLL_MS = 1000;

/** The build stamp for the footer; none outside the shell or on failure. */
export function useStamp(): Stamp | undefined {
  const [stamp, setStamp] = useState<Stamp>();
  useLayoutEffect(() => {
    if (!isInShell()) return;
    const regs = new Registrations();
    callCommand<Stamp>("app_stamp").then((s) => regs.active && setStamp(s), () => undefined);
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
      const system = await callCommand<SystemLanguage>("system_language");
      if (!regs.active) return;
      applyLanguage(system.ui);
      const first = await callCommand<SettingsPayload>("get_settings");
      if (!regs.active) return;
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
}

/** The live status: polled each second while the page is visible, replaced by
 * every "status-changed" event, and the level from the level channel. */
export function useStatusFeed(): StatusFeed {
  const [status, setStatus] = useState<Status | null>();
  const [level, setLevel] = useState<number>();
  useLayoutEffect(() => {
    if (!isInShell()) return;
    const regs = new Registrations();
    const poll = () => {
      if (document.visibilityState === "hidden") return;
      callCommand<Status | null>("get_status").then(
        (s) => regs.active && setStatus(s),
        (e) => regs.active && console.warn("voxlane: no status", e),
      );
    };
    poll();
    const timer = window.setInterval(poll, STATUS_POLL_MS);
    regs.add(() => window.clearInterval(timer));
    regs.track(listenEvent<Status>("status-changed", (s) => regs.active && setStatus(s)));
    regs.track(subscribeLevel((dbfs) => regs.active && setLevel(dbfs)));
    return () => regs.close();
  }, []);
  return { status, level };
}
