import type { AppError } from "../ipc/types";

export type Encryption = "off" | "on" | "keyUnavailable" | "locked";

export interface HistoryState {
  error: AppError | null;
  encryption: Encryption;
  passphrase: boolean;
  readOnly: boolean;
  count: number;
  held: number;
  retranscribing?: number | null;
}

export interface HistoryItem {
  id: number;
  atMs: number;
  text: string;
  shownText: string | null;
  shownRevision: number | null;
  targetApp: string | null;
  language: string;
  model: string;
  audioMs: number;
  speechMs: number;
  decodeMs: number;
  pasteMs: number;
  rtf: number;
  hasAudio: boolean;
}

export type HistoryEntry =
  | { kind: "item"; item: HistoryItem }
  | { kind: "unreadable"; item: { id: number; atMs: number; hasAudio?: boolean; cause?: "crypto" | "format" } };

export interface HistoryCursor {
  atMs: number;
  id: number;
}

export interface HistoryPage {
  entries: HistoryEntry[];
  next: HistoryCursor | null;
}

export interface RetranscribeOutcome {
  item: number;
  revision: number | null;
  error: AppError | null;
}

export interface HistoryChanged {
  state: HistoryState;
  retranscribe: RetranscribeOutcome | null;
}

export interface Revision {
  id: number;
  item: number;
  atMs: number;
  text: string;
  model: string;
  language: string;
  decodeMs: number;
}
