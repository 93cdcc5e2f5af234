import { useEffect, useState } from "react";
import { callCommand } from "../ipc/client";
import { HistoryLoader, type LoaderView } from "./loader";
import { secondsLeft } from "./countdown";
import { CLOCK_CHECK_MS, minuteOf } from "./timeLabel";

/** The current time rounded down to the minute; redraws only when the minute turns. */
export function useMinuteClock(): number {
  const [minute, setMinute] = useState(() => minuteOf(Date.now()));
  useEffect(() => {
    const timer = setInterval(() => setMinute(minuteOf(Date.now())), CLOCK_CHECK_MS);
    return () => clearInterval(timer);
  }, []);
  return minute;
}

export function useHistoryLoader(query: string, enabled: boolean) {
  const [view, setView] = useState<LoaderView>();
  const [loader] = useState(() => new HistoryLoader((q, cursor) => callCommand("history_list", { query: q, cursor }), setView));
  useEffect(() => {
    loader.set(query, enabled);
  }, [loader, query, enabled]);
  useEffect(() => () => loader.stop(), [loader]);
  const v = view ?? loader.view;
  return {
    entries: v.entries,
    more: v.next !== null,
    loaded: v.loaded,
    error: v.error,
    loadMore: () => void loader.loadMore(),
    reload: () => void loader.reload(),
  };
}

/** Seconds left of a countdown that `start` begins; ticks once a second. */
export function useCountdown(): { left: number; start: (seconds: number) => void } {
  const [left, setLeft] = useState(0);
  const [deadline, setDeadline] = useState<number>();
  useEffect(() => {
    if (deadline === undefined) return;
    const timer = setInterval(() => {
      const s = secondsLeft(deadline, Date.now());
      setLeft(s);
      if (s === 0) {
        clearInterval(timer);
        setDeadline(undefined);
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [deadline]);
  return {
    left,
    start: (seconds) => {
      setLeft(seconds);
      setDeadline(seconds > 0 ? Date.now() + seconds * 1000 : undefined);
    },
  };
}
