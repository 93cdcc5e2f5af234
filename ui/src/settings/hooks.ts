import { useEffect, useReducer, useState } from "react";
import { DebouncedField } from "./debounced";
import type { SaveKey, SettingsSaver } from "./saver";
import type { AppError } from "../ipc/types";

/** The saver's error for a save key, re-rendered when it changes. */
export function useSaveError(saver: SettingsSaver, key: SaveKey): AppError | undefined {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => saver.subscribe(bump), [saver]);
  return saver.errorOf(key);
}

/** A debounced field bound to a setting's current value. */
export function useDebouncedField<T>(setting: T): DebouncedField<T> {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const [field] = useState(() => new DebouncedField<T>(setting, bump));
  useEffect(() => field.follow(setting), [field, setting]);
  useEffect(() => () => field.dispose(), [field]);
  return field;
}
