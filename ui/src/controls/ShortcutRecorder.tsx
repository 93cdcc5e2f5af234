import { useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { callCommand } from "../ipc/client";
import type { AppError, Role } from "../ipc/types";
import { toAppError } from "../ipc/errors";
import { KeyCaps } from "../shared/Shortcut";
import { useLatest } from "../util/latest";
import { useLifetime, useScope } from "../util/scope";
import { FieldError } from "./FieldError";
import { displayParts, outcomeOf } from "./shortcut";

const SUPER_CODES = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);

export interface RecorderProps {
  role: Role;
  title: string;
  hint: string;
  /** The key caps of the shortcut in force; null when none is set. */
  labels: string[] | null;
  clearable: boolean;
  save: (combo: string | null) => Promise<AppError | null>;
}

/** The caps of a shortcut: the labels the program reports for the keyboard
 * layout in use, or the stored combination's parts while there are none. */
export function capsOf(reported: string[] | null | undefined, combo: string | null): string[] | null {
  if (reported !== undefined) return reported;
  return combo ? displayParts(combo) : null;
}

/** Records a global shortcut: suspends the program's shortcuts, takes every
 * key-down of the window, checks and saves a combination, resumes after. */
export function ShortcutRecorder(props: RecorderProps) {
  const { t } = useTranslation();
  const [listening, setListening] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const state = useRef({ suspended: false, busy: false, superHeld: false });
  const propsRef = useLatest(props);
  const life = useLifetime();
  const labelId = `rec-${props.role}`;

  const stop = async () => {
    const s = state.current;
    s.suspended = false;
    s.superHeld = false;
    setListening(false);
    try {
      const status = await callCommand("resume_shortcuts");
      const failure = status.failures.find((f) => f.role === propsRef.current.role);
      if (failure && life.active) setError(failure.error);
    } catch (e) {
      if (life.active) setError(toAppError(e));
    }
  };

  const start = async () => {
    setError(null);
    try {
      await callCommand("suspend_shortcuts");
    } catch (e) {
      setError(toAppError(e));
      return;
    }
    if (!life.active) {
      void callCommand("resume_shortcuts").catch(() => undefined);
      return;
    }
    state.current.suspended = true;
    setListening(true);
  };

  // In place with the prompt's commit: a passive effect runs only after the
  // next frame, and keys pressed as soon as the prompt shows were lost.
  useLayoutEffect(() => {
    if (!listening) return;
    const s = state.current;
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (SUPER_CODES.has(e.code)) s.superHeld = true;
      if (e.repeat || s.busy) return;
      const outcome = outcomeOf({
        code: e.code,
        key: e.key,
        ctrl: e.ctrlKey,
        alt: e.altKey,
        shift: e.shiftKey,
        super: e.metaKey || e.getModifierState("Super") || e.getModifierState("OS") || s.superHeld,
      });
      switch (outcome.kind) {
        case "wait":
          return;
        case "cancel":
          void stop();
          return;
        case "refused":
          setError(outcome.error);
          return;
        case "combo":
          s.busy = true;
          void (async () => {
            try {
              await callCommand("check_shortcut", { role: propsRef.current.role, shortcut: outcome.text });
              const failed = await propsRef.current.save(outcome.text);
              if (failed) {
                setError(failed);
              } else {
                setError(null);
                await stop();
              }
            } catch (err) {
              setError(toAppError(err));
            } finally {
              s.busy = false;
            }
          })();
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (SUPER_CODES.has(e.code)) s.superHeld = false;
      e.preventDefault();
      e.stopPropagation();
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") void stop();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [listening]);

  // Leaving while listening gives the program its shortcuts back.
  useScope((scope) => {
    const s = state.current;
    scope.add(() => {
      if (!s.suspended) return;
      s.suspended = false;
      void callCommand("resume_shortcuts").catch(() => undefined);
    });
  }, []);

  const clear = async () => {
    setError(await props.save(null));
  };

  return (
    <div className="row">
      <div className="lab" id={labelId}>
        <div>{props.title}</div>
        <small>{props.hint}</small>
        <FieldError error={error} />
      </div>
      {listening ? (
        <span className="recf" role="status">
          {t("general.listening")} · {t("general.listeningHint")}
        </span>
      ) : props.labels === null || props.labels.length === 0 ? (
        <span className="muted">{t("general.notSet")}</span>
      ) : (
        <KeyCaps labels={props.labels} />
      )}
      {props.clearable && props.labels && !listening ? (
        <button type="button" className="lnk" onClick={() => void clear()}>
          {t("general.clear")}
        </button>
      ) : null}
      <button
        type="button"
        className="btn"
        aria-describedby={labelId}
        onClick={() => void (listening ? stop() : start())}
      >
        {listening ? t("general.cancel") : props.role === "hotkey" ? t("general.recordNew") : t("general.record")}
      </button>
    </div>
  );
}
