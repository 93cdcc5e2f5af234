import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { callCommand, copy } from "../ipc/client";
import type { View } from "../ipc/types";
import { SettingsPage } from "../settings/SettingsPage";
import { shortcutWords } from "../shared/desktop";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { ChangelogView } from "../views/ChangelogView";
import { HistoryView, type HistoryActions } from "../views/HistoryView";
import { ONBOARDING, SETTINGS_VIEWS } from "../views/registry";
import { StatusView, type StatusActions } from "../views/StatusView";
import { Nav } from "./Nav";
import { pageOfView, type PageId } from "./pages";
import { useSettingsSource, useStamp, useStatusFeed } from "./sources";

type Gate = "unknown" | "open" | "closed";

/** The page's frame; a failure while drawing it shows a card with a way back
 * instead of a blank window. */
export function Frame() {
  return (
    <ErrorBoundary>
      <FrameBody />
    </ErrorBoundary>
  );
}

const skip = (e: React.MouseEvent) => {
  e.preventDefault();
  document.getElementById("page")?.focus();
};

function FrameBody() {
  const { t } = useTranslation();
  const [page, setPage] = useState<PageId>("status");
  const [gate, setGate] = useState<Gate>("unknown");
  const onNavigate = useCallback((view: View) => {
    const target = pageOfView(view);
    if (target) setPage(target);
  }, []);
  const stamp = useStamp();
  const { settings, accept, load: settingsLoad } = useSettingsSource(onNavigate);
  const { status, level, stalled, load: statusLoad } = useStatusFeed();

  // The gate is decided once, from the first settings.
  if (gate === "unknown" && settings) setGate(settings.config.ui.onboardingDone ? "closed" : "open");

  const [statusActions] = useState<StatusActions>(() => ({
    fixPermission: (fix) =>
      callCommand(fix.kind === "request" ? "request_permission" : "open_permission_settings", { permission: fix.permission }),
    navigate: setPage,
    toggle: () => callCommand("toggle_dictation"),
    pasteAgain: () => callCommand("paste_last_again"),
    copy,
  }));
  const [historyActions] = useState<HistoryActions>(() => ({
    navigate: setPage,
    copy,
    paste: (item) => callCommand("history_paste", { id: item.id }),
  }));
  const closeOnboarding = useCallback(() => setGate("closed"), []);
  const quit = useCallback(() => void callCommand("quit_app").catch((e) => console.warn("voxlane: cannot quit", e)), []);

  if (gate === "open" && settings && ONBOARDING) {
    const Onboarding = ONBOARDING;
    return <Onboarding settings={settings} accept={accept} status={status} statusLoad={statusLoad} close={closeOnboarding} />;
  }

  let content;
  switch (page) {
    case "status":
      content = <StatusView status={status} level={level} actions={statusActions} load={statusLoad} />;
      break;
    case "history":
      content = (
        <HistoryView
          settings={settings}
          shortcut={status ? shortcutWords(t, status) : undefined}
          actions={historyActions}
          load={settingsLoad}
        />
      );
      break;
    case "changelog":
      content = <ChangelogView stamp={stamp} />;
      break;
    default:
      content = <SettingsPage page={page} settings={settings} status={status} accept={accept} views={SETTINGS_VIEWS} load={settingsLoad} />;
  }

  return (
    <div className="frame">
      {/* Past the navigation to the page in one key press. */}
      <a className="skip" href="#page" onClick={skip}>
        {t("app.skip")}
      </a>
      <Nav page={page} stamp={stamp} onPage={setPage} onQuit={status?.trayAvailable === false ? quit : undefined} />
      <main className="content" id="page" tabIndex={-1}>
        <h1 className="vh">{t("app.name")}</h1>
        {stalled && (
          <div className="warnbox" role="alert">
            {t("app.notAnswering")}
          </div>
        )}
        <ErrorBoundary resetKey={page}>{content}</ErrorBoundary>
      </main>
    </div>
  );
}
