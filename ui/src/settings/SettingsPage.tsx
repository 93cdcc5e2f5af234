import { useEffect, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { callCommand } from "../ipc/client";
import type { SettingsPayload, Status } from "../ipc/types";
import { Pending, type Load } from "../shared/StateCard";
import { SettingsSaver } from "./saver";
import { SavingNote, SettingsNotice } from "./SettingsNotice";

export interface SettingsViewProps {
  settings: SettingsPayload;
  status: Status | null | undefined;
  saver: SettingsSaver;
  accept: (payload: SettingsPayload) => void;
}

export type SettingsPageId = "general" | "speech" | "privacy" | "appearance";

type HostProps = {
  page: SettingsPageId;
  settings: SettingsPayload | undefined;
  status: Status | null | undefined;
  accept: (payload: SettingsPayload) => void;
  views: Record<SettingsPageId, ComponentType<SettingsViewProps>>;
  /** The settings' read while they are none. */
  load?: Load;
};

/** Hosts the settings pages: one saver for all of them while the user moves
 * among them, the notice on top, and while settings are none the heading
 * with their loading or failure. */
export function SettingsPage(props: HostProps) {
  const { t } = useTranslation();
  if (!props.settings) {
    return (
      <section aria-labelledby="view-title">
        <h2 id="view-title">{t(`nav.${props.page}`)}</h2>
        <Pending title={t("app.settingsFailed")} load={props.load} />
      </section>
    );
  }
  return <SettingsHost {...props} settings={props.settings} />;
}

function SettingsHost(props: HostProps & { settings: SettingsPayload }) {
  const { settings, accept } = props;
  const [saver] = useState(() => new SettingsSaver(settings.config, (config) => callCommand("set_settings", { config }), accept));
  useEffect(() => saver.adopt(settings.config), [settings, saver]);
  const View = props.views[props.page];
  return (
    <>
      <SettingsNotice settings={settings} />
      <View key={props.page} settings={settings} status={props.status} saver={saver} accept={accept} />
      <SavingNote saver={saver} />
    </>
  );
}
