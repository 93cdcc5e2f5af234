import { useRef, type KeyboardEvent } from "react";

const STEP: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/** Segmented choices that behave as one radio group: a single tab stop on
 * the chosen one, the arrow keys (and Home, End) move and choose. */
export function RadioGroup<T extends string>(props: {
  labelledBy: string;
  value: T;
  options: { value: T; label: string }[];
  onChange: (value: T) => void;
}) {
  const { options, value } = props;
  const box = useRef<HTMLDivElement>(null);
  const chosen = Math.max(0, options.findIndex((o) => o.value === value));
  const onKeyDown = (e: KeyboardEvent) => {
    const at = options.findIndex((o) => o.value === (e.target as HTMLElement).dataset.value);
    let next: number;
    if (e.key in STEP) next = (at + STEP[e.key] + options.length) % options.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = options.length - 1;
    else return;
    e.preventDefault();
    box.current?.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
    props.onChange(options[next].value);
  };
  return (
    <div className="seg" role="radiogroup" aria-labelledby={props.labelledBy} ref={box} onKeyDown={onKeyDown}>
      {options.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          data-value={o.value}
          aria-checked={o.value === value}
          tabIndex={i === chosen ? 0 : -1}
          className={o.value === value ? "on" : undefined}
          onClick={() => props.onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
