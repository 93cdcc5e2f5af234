import { useTranslation } from "react-i18next";
import type { Status } from "../ipc/types";
import { shortcutShown } from "../shared/desktop";
import { ShortcutKeys } from "../shared/Shortcut";
import { ShortcutRecorder, type RecorderProps } from "./ShortcutRecorder";

/** A shortcut setting: recorded here while the program grabs the keys
 * itself, else shown as the desktop holds it, or the command to bind. */
export function ShortcutSetting({ status, ...recorder }: RecorderProps & { status: Status | null | undefined }) {
  const { t } = useTranslation();
  const shown = status ? shortcutShown(status, recorder.role) : undefined;
  if (!shown || shown.kind === "keys" || shown.kind === "unset") return <ShortcutRecorder {...recorder} />;
  const hint = shown.kind === "desktop" ? "shortcut.desktopHint" : shown.kind === "command" ? "shortcut.commandHint" : "shortcut.unavailableHint";
  const id = `shortcut-${recorder.role}`;
  return (
    <div className="row">
      <div className="lab" id={id}>
        <div>{recorder.title}</div>
        <small>{t(hint)}</small>
      </div>
      <ShortcutKeys shown={shown} />
    </div>
  );
}
