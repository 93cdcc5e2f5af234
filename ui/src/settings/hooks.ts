import { useCallback, useEffect, useReducer, useState, useSyncExternalStore } from "react";
import { DebouncedField } from "./debounced";
import type { SaveKey, SettingsSaver } from "./saver";
import type { AppError } from "../ipc/types";

/** A value of the saver, re-rendered when it changes; a change between the
 * render and the subscription (a quick refusal) is not missed. */
export function useSaverValue<T>(saver: SettingsSaver, read: (saver: SettingsSaver) => T): T {
  const subscribe = useCallback((listener: () => void) => saver.subscribe(listener), [saver]);
  return useSyncExternalStore(subscribe, () => read(saver));
}

/** The saver's error for a save key, re-rendered when it changes. */
export function useSaveError(saver: SettingsSaver, key: SaveKey): AppError | undefined {
  return useSaverValue(saver, (s) => s.errorOf(key));
}

/** A debounced field bound to a setting's current value. */
export function useDebouncedField<T>(setting: T): DebouncedField<T> {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const [field] = useState(() => new DebouncedField<T>(setting, bump));
  useEffect(() => field.follow(setting), [field, setting]);
  useEffect(() => () => field.dispose(), [field]);
  return field;
}
