import { useState } from "react";
import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { toAppError } from "../ipc/errors";
import type { AppError, Status } from "../ipc/types";
import type { PageId } from "../frame/pages";
import { shortcutShown, shortcutWords } from "../shared/desktop";
import { ShortcutKeys } from "../shared/Shortcut";
import { Pending, StateCard, type Load } from "../shared/StateCard";
import { errorText } from "../ipc/errorText";
import { checkRows, FIX_LABEL, isListening, latencyParams, meterOf, statusLine, toggleOf, type Fix } from "./status";

export interface StatusActions {
  fixPermission: (fix: Extract<Fix, { permission: string }>) => Promise<unknown>;
  navigate: (page: PageId) => void;
  toggle: () => Promise<unknown>;
  pasteAgain: () => Promise<unknown>;
  copy: (text: string) => Promise<void>;
}

type Place = "line" | "toggle" | "microphone" | "accessibility" | "model" | "action";

export function StatusView({ status, level, actions, load }: {
  status: Status | null | undefined;
  level: number | undefined;
  actions: StatusActions;
  load?: Load;
}) {
  const { t, i18n } = useTranslation();
  const [slot, setSlot] = useState<{ place: Place; error: AppError }>();
  const [notice, setNotice] = useState<string>();

  const heading = <h2 id="view-title">{t("status.title")}</h2>;
  if (!status) {
    return (
      <section aria-labelledby="view-title">
        {heading}
        {status === null ? (
          <StateCard icon="speech" title={t("app.statusNone")} text={t("app.statusNoneText")} />
        ) : (
          <Pending title={t("app.statusFailed")} load={load} />
        )}
      </section>
    );
  }

  const errorAt = (place: Place) => (slot?.place === place ? slot.error : undefined);
  const line = statusLine(status);
  const meter = meterOf(level, isListening(status));
  const levelText = meter.shown ? t("status.levelValue", { dbfs: String(meter.rounded) }) : t("status.levelNone");
  const toggle = toggleOf(status);

  const runFix = async (fix: Fix, place: Place) => {
    setSlot(undefined);
    if (fix.kind === "download" || fix.kind === "chooseMicrophone") {
      actions.navigate(fix.kind === "download" ? "speech" : "general");
      return;
    }
    try {
      await actions.fixPermission(fix);
    } catch (e) {
      setSlot({ place, error: toAppError(e) });
    }
  };

  // A failure shows where it was asked for; the button stays usable for
  // another try while an earlier one still waits for its answer.
  const runAction = async (action: () => Promise<unknown>, place: Place, success?: string) => {
    setSlot(undefined);
    setNotice(undefined);
    try {
      await action();
      if (success) setNotice(success);
    } catch (e) {
      setSlot({ place, error: toAppError(e) });
    }
  };

  const shortcut = shortcutShown(status, "hotkey");

  return (
    <section aria-labelledby="view-title">
      {heading}
      {status.trayAvailable ? null : (
        <div className="warnbox" role="note">
          {t("status.noTray")}
        </div>
      )}
      <div className="card">
        <div className="row sline">
          <span className="sdot" aria-hidden="true" style={{ background: `var(--${line.tone})` }} />
          <div className="lab" id="status-line" role="status" aria-live="polite">
            <b>{line.tone === "danger" ? errorText(t, { messageKey: line.key, params: line.params }) : t(line.key, line.params)}</b>
            <FieldError error={errorAt("line")} />
          </div>
          {line.fix ? (
            <button type="button" className="btn" aria-describedby="status-line" onClick={() => void runFix(line.fix!, "line")}>
              {t(FIX_LABEL[line.fix.kind])}
            </button>
          ) : line.tone === "danger" ? null : (
            <>
              <span
                className="meter"
                role="meter"
                aria-label={t("status.level")}
                aria-valuemin={-60}
                aria-valuemax={0}
                aria-valuenow={meter.rounded}
                aria-valuetext={levelText}
              >
                <i style={{ width: `${meter.fill}%` }} />
              </span>
              <span className="mono level" aria-hidden="true">
                {levelText}
              </span>
            </>
          )}
        </div>
        <div className="row">
          <div className="lab" role="group" aria-label={t("status.hotkeyLabel", { keys: shortcutWords(t, status) })}>
            {shortcut.kind === "command" ? (
              <span className="muted">{t("shortcut.commandHint")}</span>
            ) : null}{" "}
            <ShortcutKeys shown={shortcut} />{" "}
            {shortcut.kind === "command" ? null : <span className="muted">· {t("status.hotkeyHint")}</span>}
            <FieldError error={errorAt("toggle")} />
          </div>
          <button
            type="button"
            className={toggle.primary ? "btn pri" : "btn"}
            disabled={toggle.disabled}
            onClick={() => void runAction(actions.toggle, "toggle")}
          >
            <span className="twin">
              <span>{t(toggle.key)}</span>
              <span aria-hidden="true">{t(toggle.key === "status.start" ? "status.stop" : "status.start")}</span>
            </span>
          </button>
        </div>
      </div>
      {"inputFallback" in status ? (
        <div className="warnbox" role="status">
          {t("status.inputFallback", { name: status.inputFallback })}{" "}
          <button type="button" className="lnk" onClick={() => actions.navigate("general")}>
            {t("status.chooseMicrophone")}
          </button>
        </div>
      ) : null}
      <h3 className="sect">{t("status.last")}</h3>
      <div className="card">
        <div className="row block">
          {status.last === null ? (
            <span className="muted">{t("status.lastNone")}</span>
          ) : (
            <>
              <div className="quote">“{status.last.text}”</div>
              {status.last.latency ? (
                <div className="muted small">{t("status.latency", latencyParams(status.last.latency, i18n.language))}</div>
              ) : null}
              <div className="hact">
                <button type="button" className="lnk" onClick={() => void runAction(() => actions.copy(status.last!.text), "action", "status.copied")}>
                  {t("status.copy")}
                </button>
                <button type="button" className="lnk" onClick={() => void runAction(actions.pasteAgain, "action")}>
                  {t("status.pasteAgain")}
                </button>
                <span className="muted small" role="status">
                  {notice ? t(notice) : null}
                </span>
              </div>
              <FieldError error={errorAt("action")} />
            </>
          )}
        </div>
      </div>
      <h3 className="sect">{t("status.checks")}</h3>
      <ul className="card checks" aria-label={t("status.checks")}>
        {checkRows(status).map((row) => (
          <li key={row.id} className={row.ok ? "row check" : "row check bad"}>
            <span className={row.ok ? "y" : "n"} aria-hidden="true">
              {row.ok ? "✓" : "!"}
            </span>
            <div className="lab" id={`check-${row.id}`}>
              <div>{t(`status.${row.id}`)}</div>
              <small>{t(row.why)}</small>
              <FieldError error={errorAt(row.id)} />
            </div>
            <span className="small muted">{t(row.state.key, row.state.params)}</span>
            {row.fix ? (
              <button type="button" className="btn pri" aria-describedby={`check-${row.id}`} onClick={() => void runFix(row.fix!, row.id)}>
                {t(FIX_LABEL[row.fix.kind])}
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {status.shortcuts.failures.length > 0 ? (
        <>
          <h3 className="sect">{t("status.shortcuts")}</h3>
          <ul className="card" aria-label={t("status.shortcuts")}>
            {status.shortcuts.failures.map((f) => (
              <li key={f.role} className="row bad">
                <span className="n" aria-hidden="true">
                  !
                </span>
                <div className="lab" id={`shortcut-${f.role}`}>
                  <div>{t(f.role === "hotkey" ? "status.roleHotkey" : "status.rolePasteLast")}</div>
                  <FieldError error={f.error} alert={false} />
                </div>
                <button type="button" className="btn" aria-describedby={`shortcut-${f.role}`} onClick={() => actions.navigate("general")}>
                  {t("status.changeShortcut")}
                </button>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </section>
  );
}
