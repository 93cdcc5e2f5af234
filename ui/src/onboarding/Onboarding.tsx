import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { capsOf } from "../controls/ShortcutRecorder";
import { ShortcutSetting } from "../controls/ShortcutSetting";
import { comboWords } from "../controls/keyNames";
import { Switch } from "../controls/Switch";
import { callCommand, toAppError } from "../ipc/client";
import type { AppError, Language, ModelRow, SettingsPayload, Status, UiLanguage } from "../ipc/types";
import { pasteCheck, shortcutWords } from "../shared/desktop";
import { useSaveError } from "../settings/hooks";
import { SettingsSaver } from "../settings/saver";
import { SavingNote } from "../settings/SettingsNotice";
import { ModelRows, type RowAction } from "../views/ModelRows";
import type { OnboardingProps } from "../views/registry";
import { attempt, useModelActions } from "../views/useModelActions";
import { useModelRows } from "../views/useModelList";
import { Pending, SlimState, type Load } from "../shared/StateCard";
import { SettingsNotice } from "../settings/SettingsNotice";
import {
  activeRow, complete, fingerprint, NEED, nextTrial, recommendation, startStep, STEPS, tried,
  type Baseline, type ModelChoices, type Step, type Trial,
} from "./rules";
import { useScope } from "../util/scope";
import css from "./onboarding.module.css";
import { errorText } from "../ipc/errorText";

function Check(props: { kind: "ok" | "bad" | "wait"; title: string; body?: string; children?: ReactNode }) {
  const mark = props.kind === "ok" ? "✓" : props.kind === "bad" ? "!" : null;
  return (
    <div className={`${css.check} ${props.kind === "wait" ? "" : css[props.kind]}`} role={props.kind === "bad" ? "alert" : "status"}>
      {mark ? <span className={css.mark} aria-hidden="true">{mark}</span> : <span className="spin" aria-hidden="true" />}
      <div>
        <strong>{props.title}</strong>
        {props.body && <div className="muted small">{props.body}</div>}
      </div>
      {props.children}
    </div>
  );
}

/** The guided first-start setup in six steps, in place of the frame. */
/** The model offer of the first start, and its failure with a new try. */
function useModelOffer(): { offer: ModelChoices | undefined; load: Load } {
  const [offer, setOffer] = useState<ModelChoices>();
  const [error, setError] = useState<AppError>();
  const [attempt, setAttempt] = useState(0);
  useScope((scope) => {
    setError(undefined);
    scope.settle(callCommand("onboarding_models"), setOffer, (e) => {
      console.warn("voxlane: no model offer", e);
      setError(toAppError(e));
    });
  }, [attempt]);
  const [retry] = useState(() => () => setAttempt((n) => n + 1));
  return { offer, load: { error, retry } };
}

/** One load for two reads: the first failure, and a new try of each that failed. */
function bothLoads(a: Load, b: Load): Load {
  return {
    error: a.error ?? b.error,
    retry: () => {
      if (a.error) a.retry();
      if (b.error) b.retry();
    },
  };
}

export function Onboarding({ settings, accept, status, statusLoad, close }: OnboardingProps) {
  const { t } = useTranslation();
  const [saver] = useState(() => new SettingsSaver(settings.config, (config) => callCommand("set_settings", { config }), accept));
  useEffect(() => saver.adopt(settings.config), [saver, settings]);
  const { rows, load: rowsLoad } = useModelRows();
  const { offer, load: offerLoad } = useModelOffer();
  const [step, setStep] = useState<Step>();
  const [furthest, setFurthest] = useState(0);
  const [finished, setFinished] = useState(false);
  const baseline = useRef<Baseline>(undefined);
  const applied = useRef(false);
  const doneError = useSaveError(saver, "done");
  const [trial, setTrial] = useState<Trial>("waiting");
  useEffect(() => setTrial((t) => nextTrial(t, baseline.current, status)), [status]);

  const go = (target: Step) => {
    setStep(target);
    setFurthest((f) => Math.max(f, STEPS.indexOf(target)));
    if (target === "try" && baseline.current === undefined) {
      baseline.current = fingerprint(status);
      callCommand("begin_trial").catch((e) => console.warn("voxlane: no trial", e));
    }
  };

  useEffect(() => {
    if (step === undefined && status !== undefined && rows !== undefined) go(startStep(status, rows));
  });

  // A step change (or a button that goes away or is disabled under the
  // focus, such as Continue on a step that is not done) would drop the focus
  // to the document: the step's heading takes it instead.
  useEffect(() => {
    const a = document.activeElement;
    const heading = document.getElementById("onb-title");
    if (heading && (!a || a === document.body || (a as HTMLButtonElement).disabled)) {
      heading.tabIndex = -1;
      heading.focus();
    }
  });

  useEffect(() => {
    if (applied.current || !offer || !rows) return;
    applied.current = true;
    const name = recommendation(settings.config, offer, rows);
    if (name) void saver.save("model", (c) => {
      c.dictation.model = name;
      c.dictation.modelPath = null;
    });
  }, [offer, rows, settings, saver]);

  // The first step waits for the status and the model list: until then the
  // setup says that it is loading, or what failed, with a new try.
  if (step === undefined) {
    const failed = rowsLoad.error ? { title: "app.modelsFailed", load: rowsLoad } : statusLoad?.error ? { title: "app.statusFailed", load: statusLoad } : undefined;
    return (
      <div className={css.root} aria-busy={failed ? undefined : "true"}>
        <main className={css.waiting}>
          <h1>{t("onboarding.title")}</h1>
          <Pending title={failed ? t(failed.title) : ""} load={failed?.load ?? rowsLoad} />
        </main>
      </div>
    );
  }

  const position = STEPS.indexOf(step);
  const noTray = status?.trayAvailable === false;
  const isComplete = (s: Step) => complete(s, status, rows, baseline.current);
  // A trial without text still finishes: the user decides to try again.
  const current = isComplete(step) || (step === "try" && trial === "empty");
  const keys = status ? shortcutWords(t, status) : comboWords(t, settings.config.dictation.hotkey);

  const finish = async () => {
    const error = await saver.save("done", (c) => void (c.ui.onboardingDone = true));
    if (!error) setFinished(true);
  };
  // Without a tray the window is the program: closing it would quit, so
  // the setup gives way to the window's views instead.
  const onClose = () => {
    if (!noTray) callCommand("close_window").catch((e) => console.warn("voxlane: cannot close the window", e));
    close();
  };
  const quit = () => void callCommand("quit_app").catch((e) => console.warn("voxlane: cannot quit", e));

  let hint = "";
  if (!finished) {
    if (doneError) hint = errorText(t, doneError);
    else if (!current && NEED[step]) hint = t(NEED[step]!);
    else hint = t("onboarding.stepOf", { n: position + 1 });
  }

  return (
    <div className={css.root}>
      <nav className={css.rail} aria-label={t("onboarding.rail")}>
        <h1>{t("onboarding.title")}</h1>
        <ol>
          {STEPS.map((s, i) => {
            const done = finished || (isComplete(s) && i <= furthest && s !== step);
            return (
              <li key={s}>
                <button type="button" className={done ? css.done : undefined} aria-current={!finished && s === step ? "step" : undefined}
                  disabled={finished || i > furthest} onClick={() => go(s)}>
                  <span className={css.n} aria-hidden="true">{done ? "✓" : i + 1}</span> {t(`onboarding.${s}`)}
                </button>
              </li>
            );
          })}
        </ol>
        {noTray && <button type="button" className={`btn ${css.quit}`} onClick={quit}>{t("app.quit")}</button>}
      </nav>
      <main className={css.pane}>
        <section className={css.content} aria-labelledby="onb-title">
          {noTray && <div className="warnbox" role="note">{t("status.noTray")}</div>}
          <SettingsNotice settings={settings} />
          {finished ? (
            <Finish saver={saver} settings={settings} keys={keys} tray={!noTray} />
          ) : (
            <StepBody step={step} saver={saver} settings={settings} accept={accept} status={status} rows={rows} offer={offer}
              modelsLoad={bothLoads(rowsLoad, offerLoad)}
              keys={keys} tried={tried(baseline.current, status)} empty={trial === "empty"} />
          )}
        </section>
        <div className={css.foot}>
          <div className={css.hint} role="status">{hint}</div>
          <SavingNote saver={saver} />
          {finished ? (
            <button type="button" className="btn pri" onClick={onClose}>{t("onboarding.close")}</button>
          ) : (
            <>
              <button type="button" className="btn" disabled={position === 0} onClick={() => go(STEPS[position - 1])}>{t("onboarding.back")}</button>
              {step === "try" ? (
                <button type="button" className="btn pri" disabled={!current} onClick={() => void finish()}>{t("onboarding.done")}</button>
              ) : (
                <button type="button" className="btn pri" disabled={!current} onClick={() => go(STEPS[position + 1])}>{t("onboarding.next")}</button>
              )}
            </>
          )}
        </div>
      </main>
    </div>
  );
}

interface StepProps {
  step: Step;
  saver: SettingsSaver;
  settings: SettingsPayload;
  accept: (p: SettingsPayload) => void;
  status: Status | null | undefined;
  rows: ModelRow[] | undefined;
  offer: ModelChoices | undefined;
  /** The model list's and the offer's failure, with a new try. */
  modelsLoad: Load;
  keys: string;
  tried: boolean;
  /** The last trial take ended without text. */
  empty: boolean;
}

function StepBody(props: StepProps) {
  switch (props.step) {
    case "welcome":
      return <Welcome {...props} />;
    case "microphone":
      return <MicrophoneStep status={props.status} />;
    case "accessibility":
      return <PasteStep status={props.status} />;
    case "model":
      return <ModelStep {...props} />;
    case "hotkey":
      return <HotkeyStep {...props} />;
    case "try":
      return <TryStep {...props} />;
  }
}

function Welcome({ saver, settings, keys }: StepProps) {
  const { t } = useTranslation();
  const error = useSaveError(saver, "uiLanguage");
  return (
    <>
      <h2 id="onb-title">{t("onboarding.welcomeTitle")}</h2>
      <p>{t("onboarding.welcomeText")}</p>
      <ul className={css.bullets}>
        <li><span className={css.bullet}>1</span> {t("onboarding.welcomeTap", { keys })}</li>
        <li><span className={css.bullet}>2</span> {t("onboarding.welcomePause")}</li>
        <li><span className={css.bullet}>✓</span> <strong>{t("onboarding.welcomeLocal")}</strong></li>
      </ul>
      <p>{t("onboarding.welcomeSetup")}</p>
      <div className={css.field}>
        <label htmlFor="onb-ui-language">{t("onboarding.uiLanguage")}</label>
        <select id="onb-ui-language" value={settings.config.ui.language}
          onChange={(e) => {
            const value = e.target.value as UiLanguage;
            void saver.save("uiLanguage", (c) => void (c.ui.language = value));
          }}>
          <option value="system">{t("appearance.system")}</option>
          <option value="en">{t("appearance.english")}</option>
          <option value="de">{t("appearance.german")}</option>
        </select>
        <FieldError error={error} />
      </div>
    </>
  );
}

function MicrophoneStep({ status }: { status: Status | null | undefined }) {
  const { t } = useTranslation();
  const [acted, setActed] = useState(false);
  const [error, setError] = useState<AppError>();
  const state = status?.checks.microphone;
  const act = async (command: "request_permission" | "open_permission_settings") => {
    setError(undefined);
    try {
      await callCommand(command, { permission: "microphone" });
      setActed(true);
    } catch (e) {
      setError(toAppError(e));
    }
  };
  let block: ReactNode = null;
  if (state === "granted" || state === "notNeeded") {
    block = <Check kind="ok" title={t(state === "granted" ? "onboarding.micOk" : "onboarding.micNotNeeded")} body={t("onboarding.micOkHint")} />;
  } else if (state === "notDetermined") {
    block = acted
      ? <Check kind="wait" title={t("onboarding.micAsking")} />
      : <button type="button" className="btn pri" onClick={() => void act("request_permission")}>{t("onboarding.micAllow")}</button>;
  } else if (state && status?.soundSettings) {
    block = (
      <>
        <Check kind="bad" title={t("onboarding.micOff")} body={t("onboarding.micFix")}>
          <button type="button" className="btn" onClick={() => void act("open_permission_settings")}>{t("status.openSoundSettings")}</button>
        </Check>
        {acted && <Check kind="wait" title={t("onboarding.waiting")} />}
      </>
    );
  } else if (state) {
    block = <Check kind="bad" title={t("onboarding.micOff")} body={t("onboarding.micChoose")} />;
  }
  return (
    <>
      <h2 id="onb-title">{t("onboarding.micTitle")}</h2>
      <p>{t("onboarding.micText")}</p>
      {block}
      <FieldError error={error} />
    </>
  );
}

// Nothing to allow on X11; on Wayland the paste method the desktop offers.
function PasteStep({ status }: { status: Status | null | undefined }) {
  const { t } = useTranslation();
  const paste = status ? pasteCheck(status) : undefined;
  const state = status?.checks.accessibility;
  let block: ReactNode = null;
  if (paste) {
    const body = paste.ok ? "onboarding.axClip" : paste.key === "paste.portalNotYet" ? "paste.portalNotYetHint" : "paste.noneHint";
    block = <Check kind={paste.ok ? "ok" : "bad"} title={t(paste.key)} body={t(body)} />;
  } else if (state === "granted" || state === "notNeeded") {
    block = <Check kind="ok" title={t(state === "granted" ? "onboarding.axOk" : "onboarding.axNotNeeded")} body={t("onboarding.axClip")} />;
  } else if (state) {
    block = <Check kind="bad" title={t("onboarding.axHow")} />;
  }
  return (
    <>
      <h2 id="onb-title">{t("onboarding.axTitle")}</h2>
      <p>{t(paste ? "onboarding.axTextWayland" : "onboarding.axText")}</p>
      {block}
    </>
  );
}

function ModelStep({ saver, settings, accept, rows, offer, modelsLoad, status }: StepProps) {
  const { t } = useTranslation();
  const saveError = useSaveError(saver, "model");
  const { command, use, chooseOwn, ownError } = useModelActions(accept);
  const recommended = offer && rows?.find((r) => r.id === offer.recommended);
  const shown = offer && rows ? rows.filter((r) => offer.choices.includes(r.id) || (r.own && r.active)) : undefined;
  const active = activeRow(rows);
  const download: RowAction = async (id) => {
    const d = settings.config.dictation;
    if (!(d.model === id && d.modelPath === null)) {
      const error = await saver.save("model", (c) => {
        c.dictation.model = id;
        c.dictation.modelPath = null;
      });
      if (error) return error;
    }
    return attempt(() => callCommand("download_model", { name: id }));
  };
  return (
    <>
      <h2 id="onb-title">{t("onboarding.modelTitle")}</h2>
      <p>{t("onboarding.modelText")}</p>
      {recommended && <p className="muted">{t("onboarding.modelRecommended", { model: recommended.label })}</p>}
      {shown === undefined || modelsLoad.error ? (
        <Pending title={t("app.modelsFailed")} load={modelsLoad} />
      ) : shown.length === 0 ? (
        <SlimState>{t("app.modelsNone")}</SlimState>
      ) : (
        <ModelRows rows={shown} actions={{ download, cancel: command("cancel_download"), remove: command("delete_model"), use }} />
      )}
      <div className={css.inline}>
        <button type="button" className="btn" onClick={() => void chooseOwn()}>{t("onboarding.modelOwn")}</button>
        <span className="muted small">{t("onboarding.modelMore")}</span>
      </div>
      <FieldError error={ownError ?? saveError} />
      {complete("model", status, rows, undefined) && active && <Check kind="ok" title={t("onboarding.modelReady", { model: active.label })} />}
    </>
  );
}

function HotkeyStep({ saver, settings, status }: StepProps) {
  const { t } = useTranslation();
  const error = useSaveError(saver, "language");
  const d = settings.config.dictation;
  const source = status?.shortcuts.source ?? "keyboard";
  const failure = source === "none" ? undefined : status?.shortcuts.failures.find((f) => f.role === "hotkey");
  return (
    <>
      <h2 id="onb-title">{t("onboarding.hotkeyTitle")}</h2>
      <div className="card">
        <ShortcutSetting role="hotkey" status={status} title={t("general.shortcut")} hint={t("general.shortcutHint", { ms: String(d.holdMs) })}
          labels={capsOf(status?.hotkey, d.hotkey)} clearable={false}
          save={(combo) => saver.save("hotkey", (c) => {
            if (combo !== null && combo !== "") c.dictation.hotkey = combo;
          })} />
      </div>
      {failure && (
        <Check kind="bad" title={errorText(t, failure.error)} body={t(source === "portal" ? "shortcut.desktopHint" : "onboarding.hotkeyAnother")} />
      )}
      {source === "none" ? null : (
        <div className={css.two}>
          <div><strong>{t("onboarding.hotkeyTap")}</strong><p className="muted small">{t("onboarding.hotkeyTapText")}</p></div>
          <div><strong>{t("onboarding.hotkeyHold")}</strong><p className="muted small">{t("onboarding.hotkeyHoldText", { ms: d.holdMs })}</p></div>
        </div>
      )}
      <div className={css.field}>
        <label htmlFor="onb-language">{t("onboarding.dictationLanguage")}</label>
        <select id="onb-language" value={d.language}
          onChange={(e) => {
            const value = e.target.value as Language;
            void saver.save("language", (c) => void (c.dictation.language = value));
          }}>
          <option value="de">{t("speech.languageDe")}</option>
          <option value="en">{t("speech.languageEn")}</option>
          <option value="auto">{t("speech.languageAuto")}</option>
        </select>
        <p className="muted small">{t(status?.trayAvailable === false ? "onboarding.dictationLanguageHintNoTray" : "onboarding.dictationLanguageHint")}</p>
        <FieldError error={error} />
      </div>
    </>
  );
}

function TryStep({ status, keys, tried: done, empty }: StepProps) {
  const { t } = useTranslation();
  const dictation = status?.dictation;
  const idle = !dictation || dictation.state === "idle";
  let line: ReactNode;
  if (dictation?.state === "error") {
    line = <Check kind="bad" title={errorText(t, dictation.error)} />;
  } else if (done && idle) {
    line = <Check kind="ok" title={t("onboarding.tryOk")} />;
  } else if (empty && idle) {
    line = <Check kind="bad" title={t("onboarding.tryEmpty")} body={t("onboarding.tryEmptyHint", { keys })} />;
  } else {
    const s = dictation?.state;
    const key = s === "arming" || s === "recording" ? "onboarding.tryListening"
      : s === "finalizing" ? "onboarding.tryTranscribing" : s === "pasting" ? "onboarding.tryPasting" : "onboarding.tryWaiting";
    line = <Check kind="wait" title={t(key)} />;
  }
  return (
    <>
      <h2 id="onb-title">{t("onboarding.tryTitle")}</h2>
      <p>{t("onboarding.tryText", { keys })}</p>
      <div className={css.field}>
        <label htmlFor="onb-try">{t("onboarding.tryField")}</label>
        <textarea id="onb-try" rows={3} placeholder={t("onboarding.tryPlaceholder")} />
      </div>
      {line}
    </>
  );
}

function Finish({ saver, settings, keys, tray }: { saver: SettingsSaver; settings: SettingsPayload; keys: string; tray: boolean }) {
  const { t } = useTranslation();
  const error = useSaveError(saver, "openAtLogin");
  return (
    <>
      <h2 id="onb-title">{t(tray ? "onboarding.finishTitle" : "onboarding.finishTitleNoTray")}</h2>
      <p>{t(tray ? "onboarding.finishText" : "onboarding.finishTextNoTray", { keys })}</p>
      <div className="card">
        <div className="row">
          <div className="lab" id="onb-login">
            <div>{t("onboarding.login")}</div>
            <div className="small muted">{t(tray ? "onboarding.loginHint" : "onboarding.loginHintNoTray")}</div>
            <FieldError error={error} />
          </div>
          <Switch on={settings.config.ui.openAtLogin} label={t("onboarding.login")} describedBy="onb-login"
            onChange={(on) => void saver.save("openAtLogin", (c) => void (c.ui.openAtLogin = on))} />
        </div>
      </div>
    </>
  );
}
