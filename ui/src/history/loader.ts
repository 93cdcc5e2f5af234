import { toAppError } from "../ipc/errors";
import type { AppError } from "../ipc/types";
import type { HistoryCursor, HistoryEntry, HistoryPage } from "./types";

export const SEARCH_WAIT_MS = 150;

export type ListPage = (query: string | null, cursor: HistoryCursor | null) => Promise<HistoryPage>;

export interface LoaderView {
  entries: HistoryEntry[];
  next: HistoryCursor | null;
  loaded: boolean;
  error: AppError | undefined;
}

/** Reads the history page by page. Every fetch takes a sequence number and
 * only the newest one's outcome is applied, so a slow answer to an older
 * query, page or reload never overwrites a newer one. */
export class HistoryLoader {
  view: LoaderView = { entries: [], next: null, loaded: false, error: undefined };
  sequence = 0;
  private query = "";
  private enabled = false;
  private started = false;
  private wait: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly list: ListPage, private readonly onChange: (view: LoaderView) => void) {}

  /** The raw search text and whether loading is allowed; a change of the raw
   * text that keeps the trimmed text does nothing. */
  set(rawQuery: string, enabled: boolean): void {
    const query = rawQuery.trim();
    if (this.started && query === this.query && enabled === this.enabled) return;
    this.started = true;
    this.query = query;
    this.enabled = enabled;
    if (this.wait !== undefined) clearTimeout(this.wait);
    this.wait = undefined;
    if (!enabled) {
      this.sequence++;
      return;
    }
    this.wait = setTimeout(() => {
      this.wait = undefined;
      void this.fetch(null, 1, []);
    }, query === "" ? 0 : SEARCH_WAIT_MS);
  }

  loadMore(): Promise<void> {
    if (this.view.next === null) return Promise.resolve();
    return this.fetch(this.view.next, 1, this.view.entries);
  }

  reload(): Promise<void> {
    if (!this.enabled) return Promise.resolve();
    return this.fetch(null, Math.max(1, this.view.entries.length), []);
  }

  /** Drops every outcome in flight and any waiting start. */
  stop(): void {
    this.sequence++;
    this.started = false;
    if (this.wait !== undefined) clearTimeout(this.wait);
    this.wait = undefined;
  }

  async fetch(cursor: HistoryCursor | null, atLeast: number, prefix: HistoryEntry[]): Promise<void> {
    const ticket = ++this.sequence;
    const query = this.query === "" ? null : this.query;
    const collected: HistoryEntry[] = [];
    let next = cursor;
    try {
      do {
        const page = await this.list(query, next);
        collected.push(...page.entries);
        next = page.next;
      } while (next !== null && collected.length < atLeast && ticket === this.sequence);
    } catch (e) {
      if (ticket !== this.sequence) return;
      this.apply({ ...this.view, error: toAppError(e), loaded: true });
      return;
    }
    if (ticket !== this.sequence) return;
    this.apply({ entries: [...prefix, ...collected], next, loaded: true, error: undefined });
  }

  private apply(view: LoaderView): void {
    this.view = view;
    this.onChange(view);
  }
}
