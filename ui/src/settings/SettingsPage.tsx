import { useEffect, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { callCommand } from "../ipc/client";
import type { SettingsPayload, Status } from "../ipc/types";
import { SettingsSaver } from "./saver";
import { SettingsNotice } from "./SettingsNotice";

export interface SettingsViewProps {
  settings: SettingsPayload;
  status: Status | null | undefined;
  saver: SettingsSaver;
  accept: (payload: SettingsPayload) => void;
}

export type SettingsPageId = "general" | "speech" | "privacy" | "appearance";

/** Hosts the settings pages: one saver for all of them while the user moves
 * among them, the notice on top, and only the heading while settings are none. */
export function SettingsPage(props: {
  page: SettingsPageId;
  settings: SettingsPayload | undefined;
  status: Status | null | undefined;
  accept: (payload: SettingsPayload) => void;
  views: Record<SettingsPageId, ComponentType<SettingsViewProps>>;
}) {
  const { t } = useTranslation();
  const { settings, accept } = props;
  // One saver for the host's lifetime, made as soon as the settings are known.
  const [holder] = useState<{ saver?: SettingsSaver }>({});
  if (settings && !holder.saver) {
    holder.saver = new SettingsSaver(settings.config, (config) => callCommand("set_settings", { config }), accept);
  }
  const saver = holder.saver;

  useEffect(() => {
    if (settings) saver?.adopt(settings.config);
  }, [settings, saver]);

  if (!settings || !saver) return <h2 id="view-title">{t(`nav.${props.page}`)}</h2>;
  const View = props.views[props.page];
  return (
    <>
      <SettingsNotice settings={settings} />
      <View key={props.page} settings={settings} status={props.status} saver={saver} accept={accept} />
    </>
  );
}
