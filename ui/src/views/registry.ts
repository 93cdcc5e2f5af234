import type { ComponentType } from "react";
import type { SettingsPayload, Status } from "../ipc/types";
import type { Load } from "../shared/StateCard";
import type { SettingsPageId, SettingsViewProps } from "../settings/SettingsPage";
import { Onboarding } from "../onboarding/Onboarding";
import { AppearanceView } from "./AppearanceView";
import { GeneralView } from "./GeneralView";
import { PrivacyView } from "./PrivacyView";
import { SpeechView } from "./SpeechView";

/** The settings pages that the settings host shows. */
export const SETTINGS_VIEWS: Record<SettingsPageId, ComponentType<SettingsViewProps>> = {
  general: GeneralView,
  speech: SpeechView,
  privacy: PrivacyView,
  appearance: AppearanceView,
};

export interface OnboardingProps {
  settings: SettingsPayload;
  accept: (payload: SettingsPayload) => void;
  status: Status | null | undefined;
  /** The status's failure while none has come, with a new try. */
  statusLoad?: Load;
  close: () => void;
}

/** The first-start onboarding. */
export const ONBOARDING: ComponentType<OnboardingProps> | undefined = Onboarding;
