// The payload fixtures that the fake back end answers with. The C++ command
// tests check the same files, so the fake speaks what the program speaks.
import errors from "../fixtures/errors.json";
import inputDevices from "../fixtures/input-devices.json";
import models from "../fixtures/models.json";
import settingsDefault from "../fixtures/settings-default.json";
import settingsNewerVersion from "../fixtures/settings-newer-version.json";
import settingsUnreadable from "../fixtures/settings-unreadable.json";
import shortcutStatus from "../fixtures/shortcut-status.json";
import stamp from "../fixtures/stamp.json";
import statusAttention from "../fixtures/status-attention.json";
import statusIdle from "../fixtures/status-idle.json";
import statusLast from "../fixtures/status-last.json";
import statusRecording from "../fixtures/status-recording.json";
import systemLanguageDe from "../fixtures/system-language-de.json";
import systemLanguageEn from "../fixtures/system-language-en.json";
import type {
  AppError, InputDevice, ModelList, SettingsPayload, ShortcutStatus, Stamp, Status, SystemLanguage,
} from "../src/ipc/types";

const copy = <T>(v: unknown): T => structuredClone(v) as T;

export const fixtures = {
  stamp: () => copy<Stamp>(stamp),
  systemLanguage: { en: () => copy<SystemLanguage>(systemLanguageEn), de: () => copy<SystemLanguage>(systemLanguageDe) },
  settings: {
    default: () => copy<SettingsPayload>(settingsDefault),
    newerVersion: () => copy<SettingsPayload>(settingsNewerVersion),
    unreadable: () => copy<SettingsPayload>(settingsUnreadable),
  },
  status: {
    idle: () => copy<Status>(statusIdle),
    recording: () => copy<Status>(statusRecording),
    last: () => copy<Status>(statusLast),
    attention: () => copy<Status>(statusAttention),
  },
  models: () => copy<ModelList>(models),
  inputDevices: () => copy<InputDevice[]>(inputDevices),
  shortcutStatus: () => copy<ShortcutStatus>(shortcutStatus),
  error: (kind: keyof typeof errors) => copy<AppError>(errors[kind]),
};
