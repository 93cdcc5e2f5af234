import { useTranslation } from "react-i18next";
import type { SettingsPayload } from "../ipc/types";
import type { PageId } from "../frame/pages";

export interface HistoryActions {
  navigate: (page: PageId) => void;
  copy: (text: string) => Promise<void>;
  paste: (item: { id: number }) => Promise<unknown>;
}

/** The history page; its list, search and dialogs come later. */
export function HistoryView(_: { settings: SettingsPayload | undefined; hotkey: string[] | undefined; actions: HistoryActions }) {
  const { t } = useTranslation();
  return (
    <section aria-labelledby="view-title">
      <h2 id="view-title">{t("nav.history")}</h2>
    </section>
  );
}
