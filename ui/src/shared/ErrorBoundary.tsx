import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { StateCard } from "./StateCard";

/** What stands in for a part of the page that failed to draw. */
function Failed({ retry }: { retry: () => void }) {
  const { t } = useTranslation();
  return (
    <StateCard icon="error" title={t("app.viewFailed")} text={t("app.viewFailedText")}>
      <button type="button" className="btn" onClick={retry}>{t("app.retry")}</button>
    </StateCard>
  );
}

/** Keeps a failure while drawing inside its part of the page: the part shows
 * a card with a way back instead of the whole window going blank. A new
 * `resetKey` (another page) draws the part afresh. */
export class ErrorBoundary extends Component<{ resetKey?: unknown; children: ReactNode }, { failed: boolean; key: unknown }> {
  state = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: { resetKey?: unknown }, state: { failed: boolean; key: unknown }) {
    return props.resetKey === state.key ? null : { failed: false, key: props.resetKey };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.warn("voxlane: a part of the page failed to draw", error, info.componentStack);
  }

  render() {
    if (this.state.failed) return <Failed retry={() => this.setState({ failed: false })} />;
    return this.props.children;
  }
}
