import { useTranslation } from "react-i18next";
import { keyWord } from "../controls/keyNames";
import type { ShortcutShown } from "./desktop";
import css from "./Shortcut.module.css";

export function KeyCaps({ labels }: { labels: string[] }) {
  const { t } = useTranslation();
  labels = labels.map((l) => keyWord(t, l));
  return (
    <span className="kc" aria-label={labels.join(" ")} role="img">
      {labels.map((p, i) => (
        <kbd key={i}>{p}</kbd>
      ))}
    </span>
  );
}

export function Command({ command }: { command: string }) {
  return <code className={css.command}>{command}</code>;
}

/** A shortcut where it is shown: its key caps, the desktop's trigger, the
 * command to bind, or why there is none. */
export function ShortcutKeys({ shown }: { shown: ShortcutShown }) {
  const { t } = useTranslation();
  switch (shown.kind) {
    case "keys":
      return <KeyCaps labels={shown.labels} />;
    case "desktop":
      return shown.trigger ? <KeyCaps labels={[shown.trigger]} /> : <span className="muted">{t("shortcut.desktopNotSet")}</span>;
    case "command":
      return <Command command={shown.command} />;
    case "unavailable":
      return <span className="muted">{t("shortcut.unavailable")}</span>;
    case "unset":
      return <span className="muted">{t("general.notSet")}</span>;
  }
}
