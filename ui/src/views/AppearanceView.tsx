import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { RadioGroup } from "../controls/RadioGroup";
import { Switch } from "../controls/Switch";
import type { Theme, UiLanguage } from "../ipc/types";
import { useSaveError } from "../settings/hooks";
import type { SettingsViewProps } from "../settings/SettingsPage";

const THEMES: Theme[] = ["system", "light", "dark"];

export function AppearanceView({ settings, status, saver }: SettingsViewProps) {
  const { t } = useTranslation();
  const ui = settings.config.ui;
  const themeError = useSaveError(saver, "theme");
  const languageError = useSaveError(saver, "uiLanguage");
  const loginError = useSaveError(saver, "login");
  return (
    <section aria-labelledby="view-title">
      <h2 id="view-title">{t("nav.appearance")}</h2>
      <div className="card">
        <div className="row">
          <div className="lab" id="lab-theme">
            <div>{t("appearance.theme")}</div>
            <FieldError error={themeError} />
          </div>
          <RadioGroup labelledBy="lab-theme" value={ui.theme} options={THEMES.map((theme) => ({ value: theme, label: t(`appearance.${theme}`) }))}
            onChange={(theme) => void saver.save("theme", (cfg) => void (cfg.ui.theme = theme))} />
        </div>
        <div className="row">
          <div className="lab">
            <label htmlFor="ui-language">{t("appearance.language")}</label>
            <small>{t("appearance.languageHint")}</small>
            <FieldError error={languageError} />
          </div>
          <select
            id="ui-language"
            value={ui.language}
            onChange={(e) => {
              const language = e.target.value as UiLanguage;
              void saver.save("uiLanguage", (cfg) => void (cfg.ui.language = language));
            }}
          >
            <option value="system">{t("appearance.system")}</option>
            <option value="en">{t("appearance.english")}</option>
            <option value="de">{t("appearance.german")}</option>
          </select>
        </div>
        <div className="row">
          <div className="lab" id="lab-login">
            <div>{t("appearance.login")}</div>
            <small>{t(status?.trayAvailable === false ? "appearance.loginHintNoTray" : "appearance.loginHint")}</small>
            <FieldError error={loginError} />
          </div>
          <Switch
            on={ui.openAtLogin}
            label={t("appearance.login")}
            describedBy="lab-login"
            onChange={(on) => void saver.save("login", (cfg) => void (cfg.ui.openAtLogin = on))}
          />
        </div>
      </div>
    </section>
  );
}
