import { useTranslation } from "react-i18next";
import type { SettingsViewProps } from "../settings/SettingsPage";

/** The history and privacy settings; their controls come later. */
export function PrivacyView(_: SettingsViewProps) {
  const { t } = useTranslation();
  return (
    <section aria-labelledby="view-title">
      <h2 id="view-title">{t("nav.privacy")}</h2>
    </section>
  );
}
