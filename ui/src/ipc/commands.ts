// Every command of the back end with its arguments and the reply the page
// reads, so that a misspelt name or a missing argument fails the build.
import type { HistoryCursor, HistoryPage, HistoryState, Revision } from "../history/types";
import type { ModelChoices } from "../onboarding/rules";
import type {
  Config, InputDevice, Language, ModelList, Permission, Role, SettingsPayload, ShortcutStatus, Stamp, Status, SystemLanguage, View,
} from "./types";
import type { HistoryChanged } from "../history/types";
import {
  devicesOf, historyChangedOf, historyPageOf, historyStateOf, modelChoicesOf, modelsOf, revisionsOf, settingsOf, shortcutStatusOf,
  stampOf, statusOf, statusOrNull, systemLanguageOf, viewOf,
} from "./shapes";

type None = Record<string, never>;
type Command<A, R> = { args: A; reply: R };

export interface Commands {
  app_stamp: Command<None, Stamp>;
  system_language: Command<None, SystemLanguage>;
  get_settings: Command<None, SettingsPayload>;
  set_settings: Command<{ config: Config }, SettingsPayload>;
  get_status: Command<None, Status | null>;
  subscribe_level: Command<{ channel: number }, null>;
  request_permission: Command<{ permission: Permission }, unknown>;
  open_permission_settings: Command<{ permission: Permission }, unknown>;
  open_link: Command<{ url: string }, unknown>;
  suspend_shortcuts: Command<None, ShortcutStatus>;
  resume_shortcuts: Command<None, ShortcutStatus>;
  shortcut_status: Command<None, ShortcutStatus>;
  check_shortcut: Command<{ role: Role; shortcut: string }, null>;
  list_input_devices: Command<None, InputDevice[]>;
  list_models: Command<None, ModelList>;
  choose_model_file: Command<None, SettingsPayload | null>;
  onboarding_models: Command<None, ModelChoices>;
  download_model: Command<{ name: string }, unknown>;
  cancel_download: Command<{ name: string }, unknown>;
  delete_model: Command<{ name: string }, unknown>;
  use_model: Command<{ name: string }, SettingsPayload>;
  begin_trial: Command<None, unknown>;
  close_window: Command<None, unknown>;
  quit_app: Command<None, null>;
  toggle_dictation: Command<None, unknown>;
  paste_last_again: Command<None, unknown>;
  history_state: Command<None, HistoryState>;
  history_delete_all: Command<None, number>;
  history_reset: Command<None, number>;
  lock_history: Command<None, unknown>;
  cancel_retranscribe: Command<None, unknown>;
  history_list: Command<{ query: string | null; cursor: HistoryCursor | null }, HistoryPage>;
  history_delete: Command<{ id: number }, unknown>;
  history_paste: Command<{ id: number }, unknown>;
  history_revisions: Command<{ id: number }, Revision[]>;
  set_history_encryption: Command<{ on: boolean }, unknown>;
  set_history_passphrase: Command<{ passphrase: string }, unknown>;
  remove_history_passphrase: Command<{ passphrase: string }, unknown>;
  unlock_history: Command<{ passphrase: string }, unknown>;
  change_history_passphrase: Command<{ old: string; new: string }, unknown>;
  begin_retranscribe: Command<{ id: number; model: string; language: Language }, unknown>;
  use_revision: Command<{ id: number; revision: number | null }, unknown>;
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];

/** How long the page waits for a reply before it tells the user that the
 * program is not answering. */
export const CALL_TIMEOUT_MS = 30_000;

// Commands that wait for the user (a system prompt, a file dialog) or work
// through the whole history or a model file: no time-out.
const WAITS_LONG: ReadonlySet<CommandName> = new Set<CommandName>([
  "request_permission", "open_permission_settings", "choose_model_file", "use_model",
  "set_history_encryption", "set_history_passphrase", "remove_history_passphrase",
  "change_history_passphrase", "unlock_history", "history_delete_all", "history_reset",
]);

export function timeoutOf(name: CommandName): number | undefined {
  return WAITS_LONG.has(name) ? undefined : CALL_TIMEOUT_MS;
}

type Reader<T> = (value: unknown) => T | undefined;

// The shape of every reply that a view reads; undefined means the reply
// cannot be read. Replies the page does not read are taken as they come.
const READERS: { [K in CommandName]?: Reader<ReplyOf<K>> } = {
  app_stamp: stampOf,
  system_language: systemLanguageOf,
  get_settings: settingsOf,
  set_settings: settingsOf,
  use_model: settingsOf,
  choose_model_file: (v) => (v === null ? null : settingsOf(v)),
  get_status: statusOrNull,
  suspend_shortcuts: shortcutStatusOf,
  resume_shortcuts: shortcutStatusOf,
  list_input_devices: devicesOf,
  list_models: modelsOf,
  onboarding_models: modelChoicesOf,
  history_state: historyStateOf,
  history_list: historyPageOf,
  history_revisions: revisionsOf,
};

export function readerOf<K extends CommandName>(name: K): Reader<ReplyOf<K>> | undefined {
  return READERS[name] as Reader<ReplyOf<K>> | undefined;
}

export interface Events {
  navigate: View;
  "settings-changed": SettingsPayload;
  "status-changed": Status;
  "models-changed": ModelList;
  "history-changed": HistoryChanged;
}

/** Each event's shape, and the warning written when one is dropped. */
export const EVENTS: { [E in keyof Events]: { read: Reader<Events[E]>; dropped: string } } = {
  navigate: { read: viewOf, dropped: "voxlane: a page the window does not know was dropped" },
  "settings-changed": { read: settingsOf, dropped: "voxlane: settings of the wrong shape were dropped" },
  "status-changed": { read: statusOf, dropped: "voxlane: a status of the wrong shape was dropped" },
  "models-changed": { read: modelsOf, dropped: "voxlane: a model list of the wrong shape was dropped" },
  "history-changed": { read: historyChangedOf, dropped: "voxlane: a history state of the wrong shape was dropped" },
};
