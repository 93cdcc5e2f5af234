import { useState } from "react";
import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { capsOf } from "../controls/ShortcutRecorder";
import { ShortcutSetting } from "../controls/ShortcutSetting";
import { Switch } from "../controls/Switch";
import { callCommand } from "../ipc/client";
import { toAppError } from "../ipc/errors";
import type { AppError, InputDevice } from "../ipc/types";
import { useDebouncedField, useSaveError } from "../settings/hooks";
import type { SettingsViewProps } from "../settings/SettingsPage";
import { useScope } from "../util/scope";
import { formatNumber } from "../util/text";
import { parseMaxLength, PAUSE, pauseToMs } from "./general";

export function GeneralView({ settings, status, saver }: SettingsViewProps) {
  const { t, i18n } = useTranslation();
  const c = settings.config;
  const autoStopError = useSaveError(saver, "autoStop");
  const pauseError = useSaveError(saver, "pause");
  const maxError = useSaveError(saver, "maxLength");
  const micError = useSaveError(saver, "microphone");
  const pause = useDebouncedField<number>(c.segmenter.pauseMs / 1000);
  const maxLength = useDebouncedField<string>(String(c.segmenter.maxMs / 1000));
  const [devices, setDevices] = useState<InputDevice[]>();
  const [devicesError, setDevicesError] = useState<AppError>();

  useScope((scope) => scope.settle(callCommand("list_input_devices"), setDevices, (e) => setDevicesError(toAppError(e))), []);

  const maxValid = parseMaxLength(maxLength.value) !== undefined;
  const defaultDevice = devices?.find((d) => d.isDefault);
  const chosen = c.audio.inputDevice;
  const missing = chosen !== null && !(devices ?? []).some((d) => d.id === chosen);

  return (
    <section aria-labelledby="view-title">
      <h2 id="view-title">{t("nav.general")}</h2>
      <div className="card">
        <ShortcutSetting
          role="hotkey"
          status={status}
          title={t("general.shortcut")}
          hint={t("general.shortcutHint", { ms: String(c.dictation.holdMs) })}
          labels={capsOf(status?.hotkey, c.dictation.hotkey)}
          clearable={false}
          save={(combo) =>
            saver.save("hotkey", (cfg) => {
              if (combo !== null) cfg.dictation.hotkey = combo;
            })
          }
        />
        <div className="row">
          <div className="lab" id="lab-autostop">
            <div>{t("general.autoStop")}</div>
            <small>{t("general.autoStopHint")}</small>
            <FieldError error={autoStopError} />
          </div>
          <Switch
            on={c.dictation.autoStop}
            label={t("general.autoStop")}
            describedBy="lab-autostop"
            onChange={(on) => void saver.save("autoStop", (cfg) => void (cfg.dictation.autoStop = on))}
          />
        </div>
        <div className="row">
          <div className="lab">
            <label htmlFor="pause">{t("general.pause")}</label>
            <FieldError error={pauseError} />
          </div>
          <input
            id="pause"
            type="range"
            min={PAUSE.min}
            max={PAUSE.max}
            step={PAUSE.step}
            value={pause.value}
            disabled={!c.dictation.autoStop}
            onChange={(e) => {
              const seconds = Number(e.target.value);
              pause.edit(seconds, () => void saver.save("pause", (cfg) => void (cfg.segmenter.pauseMs = pauseToMs(seconds))));
            }}
            onPointerUp={() => pause.flush()}
            onKeyUp={() => pause.flush()}
            onBlur={() => pause.flush()}
          />
          <span className="value">{t("general.seconds", { s: formatNumber(pause.value, i18n.language, 1) })}</span>
        </div>
        <div className="row">
          <div className="lab">
            <label htmlFor="max-length">{t("general.maxLength")}</label>
            {maxValid ? <FieldError error={maxError} /> : <div className="err" role="alert">{t("general.maxLengthError")}</div>}
          </div>
          <input
            id="max-length"
            type="number"
            min={5}
            max={120}
            className={maxValid ? undefined : "bad"}
            aria-invalid={!maxValid}
            value={maxLength.value}
            onChange={(e) => {
              const text = e.target.value;
              const seconds = parseMaxLength(text);
              maxLength.edit(
                text,
                seconds === undefined
                  ? undefined
                  : () => void saver.save("maxLength", (cfg) => void (cfg.segmenter.maxMs = seconds * 1000)),
              );
            }}
            onBlur={() => maxLength.flush()}
          />
          <span className="muted">{t("general.maxLengthUnit")}</span>
        </div>
      </div>
      <div className="card">
        <ShortcutSetting
          role="pasteLast"
          status={status}
          title={t("general.pasteLast")}
          hint={t("general.pasteLastHint")}
          labels={capsOf(status?.pasteLastHotkey, c.dictation.pasteLastHotkey)}
          clearable
          save={(combo) => saver.save("pasteLast", (cfg) => void (cfg.dictation.pasteLastHotkey = combo))}
        />
        <div className="row">
          <div className="lab">
            <label htmlFor="microphone">{t("general.microphone")}</label>
            <small>{t("general.microphoneHint")}</small>
            <FieldError error={devicesError ?? micError} />
          </div>
          <select
            id="microphone"
            value={chosen ?? ""}
            onChange={(e) => {
              const id = e.target.value === "" ? null : e.target.value;
              void saver.save("microphone", (cfg) => void (cfg.audio.inputDevice = id));
            }}
          >
            <option value="">
              {defaultDevice
                ? t("general.systemDefaultNamed", { name: defaultDevice.description })
                : t("general.systemDefault")}
            </option>
            {(devices ?? []).map((d) => (
              <option key={d.id} value={d.id}>
                {d.description}
              </option>
            ))}
            {missing ? <option value={chosen}>{t("general.notConnected", { name: chosen })}</option> : null}
          </select>
        </div>
      </div>
    </section>
  );
}
