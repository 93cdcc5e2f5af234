import { useTranslation } from "react-i18next";
import type { Stamp } from "../ipc/types";

/** The changelog page; the parser and its rendering come later. */
export function ChangelogView(_: { stamp: Stamp | undefined }) {
  const { t } = useTranslation();
  return (
    <section aria-labelledby="view-title">
      <h2 id="view-title">{t("nav.changelog")}</h2>
    </section>
  );
}
