import { toAppError } from "../ipc/errors";
import type { AppError, Config, SettingsPayload } from "../ipc/types";

export type SaveKey =
  | "hotkey" | "pasteLast" | "autoStop" | "pause" | "maxLength" | "microphone"
  | "language" | "vocabulary" | "model" | "historyEnabled" | "historyLimit"
  | "keepAudio" | "theme" | "uiLanguage" | "login" | "openAtLogin" | "done";

export type Change = (config: Config) => void;
export type SendSettings = (config: Config) => Promise<SettingsPayload>;

/** Sends settings changes one after another, each as the whole record built
 * on the reply to the one before. A refused change leaves the base as it was,
 * so it is not part of later saves, and its error stays at its control. */
export class SettingsSaver {
  private base: Config;
  private queue: Promise<unknown> = Promise.resolve();
  private failure: { key: SaveKey; error: AppError } | undefined;
  private listeners = new Set<() => void>();
  private sending = 0;

  constructor(
    base: Config,
    private readonly send: SendSettings,
    private readonly accept: (payload: SettingsPayload) => void,
  ) {
    this.base = structuredClone(base);
  }

  /** A newer settings record (an event or another command's reply) becomes
   * the base of every save that has not started yet. */
  adopt(config: Config): void {
    this.base = structuredClone(config);
  }

  save(key: SaveKey, change: Change): Promise<AppError | null> {
    this.count(1);
    const run = async (): Promise<AppError | null> => {
      const copy = structuredClone(this.base);
      change(copy);
      try {
        const reply = await this.send(copy);
        this.base = structuredClone(reply.config);
        this.accept(reply);
        if (this.failure?.key === key) this.setFailure(undefined);
        return null;
      } catch (e) {
        const error = toAppError(e);
        this.setFailure({ key, error });
        return error;
      } finally {
        this.count(-1);
      }
    };
    const result = this.queue.then(run, run);
    this.queue = result;
    return result;
  }

  /** Whether a save waits for its answer or its turn. */
  get saving(): boolean {
    return this.sending > 0;
  }

  errorOf(key: SaveKey): AppError | undefined {
    return this.failure?.key === key ? this.failure.error : undefined;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private setFailure(failure: { key: SaveKey; error: AppError } | undefined): void {
    this.failure = failure;
    this.notify();
  }

  private count(by: number): void {
    this.sending += by;
    if (this.sending === 0 || (by > 0 && this.sending === 1)) this.notify();
  }

  private notify(): void {
    for (const l of this.listeners) l();
  }
}
