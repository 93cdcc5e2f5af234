/** A stateless switch: it shows the setting in force and reports the flip. */
export function Switch(props: {
  on: boolean;
  label: string;
  describedBy?: string;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      className="sw"
      aria-checked={props.on}
      aria-label={props.label}
      aria-describedby={props.describedBy}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.on)}
    />
  );
}
