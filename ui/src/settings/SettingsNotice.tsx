import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { SettingsPayload } from "../ipc/types";
import { noticeSentences } from "./notice";
import { useSaverValue } from "./hooks";
import type { SettingsSaver } from "./saver";

/** How long a save may take before the page says it is still saving: a
 * quick answer shows nothing, a slow one never leaves the user guessing. */
export const SAVING_DELAY_MS = 600;

export function SettingsNotice({ settings }: { settings: SettingsPayload }) {
  const { t } = useTranslation();
  const sentences = noticeSentences(settings);
  if (sentences.length === 0) return null;
  return (
    <div className="warnbox" role="status">
      {sentences.map((s) => t(s.key, { ...(s.params ?? {}) })).join(" ")}
    </div>
  );
}

/** "Saving…" while a save has waited longer than a moment for its answer. */
export function SavingNote({ saver }: { saver: SettingsSaver }) {
  const { t } = useTranslation();
  const [late, setLate] = useState(false);
  const saving = useSaverValue(saver, (s) => s.saving);
  useEffect(() => {
    setLate(false);
    if (!saving) return;
    const timer = setTimeout(() => setLate(true), SAVING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [saving]);
  return (
    <div className="saving" role="status">
      {saving && late ? (
        <>
          <span className="spin" aria-hidden="true" /> {t("settings.saving")}
        </>
      ) : null}
    </div>
  );
}
