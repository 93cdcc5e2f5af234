import { useTranslation } from "react-i18next";
import type { SettingsPayload } from "../ipc/types";
import { noticeSentences } from "./notice";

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
