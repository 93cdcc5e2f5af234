import { useLayoutEffect, useRef } from "react";

/** A ref that holds the value of the latest render, written after the
 * commit rather than during the render. */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
