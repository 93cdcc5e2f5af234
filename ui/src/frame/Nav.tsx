import { useTranslation } from "react-i18next";
import type { Stamp } from "../ipc/types";
import { NavIcon } from "./icons";
import { NAVIGATION, type PageId } from "./pages";

/** The side bar; `onQuit` adds a Quit button for a desktop with no tray,
 * where the tray menu's Quit is out of reach. */
export function Nav({ page, stamp, onPage, onQuit }: { page: PageId; stamp: Stamp | undefined; onPage: (p: PageId) => void; onQuit?: () => void }) {
  const { t } = useTranslation();
  const entry = (id: PageId) => (
    <li key={id}>
      <button type="button" className={id === page ? "nav on" : "nav"} aria-current={id === page ? "page" : undefined} onClick={() => onPage(id)}>
        <NavIcon page={id} />
        <span>{t(`nav.${id}`)}</span>
      </button>
    </li>
  );
  return (
    <nav className="side" aria-label={t("nav.label")}>
      <ul className="entries">
        {NAVIGATION.map((e) =>
          e.kind === "page" ? (
            entry(e.id)
          ) : (
            <li key={e.id}>
              <div className="grp" id={`grp-${e.id}`}>
                {t(`nav.${e.id}`)}
              </div>
              <ul aria-labelledby={`grp-${e.id}`}>{e.pages.map(entry)}</ul>
            </li>
          ),
        )}
      </ul>
      {onQuit ? (
        <button type="button" className="btn quit" onClick={onQuit}>
          {t("app.quit")}
        </button>
      ) : null}
      <footer className="stamp" aria-label={t("app.build")}>
        {stamp ? `voxlane ${stamp.version} (${stamp.sha})` : t("app.buildUnknown")}
      </footer>
    </nav>
  );
}
