export const DEBOUNCE_MS = 300;

type Commit = () => void;

/** One debounced control: shows an edit at once, commits it after a quiet
 * spell, and keeps the user's text until the next flush. */
export class DebouncedField<T> {
  private shown: T;
  private editing = false;
  private pending: { timer: ReturnType<typeof setTimeout>; commit: Commit } | undefined;

  constructor(value: T, private readonly onChange: () => void = () => {}) {
    this.shown = value;
  }

  get value(): T {
    return this.shown;
  }

  get isEditing(): boolean {
    return this.editing;
  }

  /** Shows the value at once; with a commit, schedules it. Without one the
   * value is invalid and nothing is scheduled, dropping any earlier commit. */
  edit(value: T, commit?: Commit): void {
    this.editing = true;
    this.shown = value;
    this.cancel();
    if (commit) {
      const timer = setTimeout(() => {
        this.pending = undefined;
        commit();
      }, DEBOUNCE_MS);
      this.pending = { timer, commit };
    }
    this.onChange();
  }

  flush(): void {
    this.editing = false;
    const pending = this.pending;
    this.cancel();
    pending?.commit();
    this.onChange();
  }

  /** The control goes away: a scheduled commit runs now. */
  dispose(): void {
    const pending = this.pending;
    this.cancel();
    pending?.commit();
  }

  /** The setting changed elsewhere: shown only while the user is not editing. */
  follow(value: T): void {
    if (this.editing || this.pending) return;
    if (Object.is(value, this.shown)) return;
    this.shown = value;
    this.onChange();
  }

  private cancel(): void {
    if (this.pending) clearTimeout(this.pending.timer);
    this.pending = undefined;
  }
}
