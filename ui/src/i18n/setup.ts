import i18next, { type i18n } from "i18next";
import { initReactI18next } from "react-i18next";
// Only the sections the page shows: the tray's and the file dialog's texts
// stand in these files beside them, but the program draws those itself, and
// named imports keep them out of the script.
import {
  app as enApp,
  nav as enNav,
  general as enGeneral,
  speech as enSpeech,
  privacy as enPrivacy,
  appearance as enAppearance,
  settings as enSettings,
  status as enStatus,
  shortcut as enShortcut,
  paste as enPaste,
  history as enHistory,
  help as enHelp,
  errors as enErrors,
  onboarding as enOnboarding,
} from "./en.json";
import {
  app as deApp,
  nav as deNav,
  general as deGeneral,
  speech as deSpeech,
  privacy as dePrivacy,
  appearance as deAppearance,
  settings as deSettings,
  status as deStatus,
  shortcut as deShortcut,
  paste as dePaste,
  history as deHistory,
  help as deHelp,
  errors as deErrors,
  onboarding as deOnboarding,
} from "./de.json";

export const resources = {
  en: {
    translation: {
      app: enApp,
      nav: enNav,
      general: enGeneral,
      speech: enSpeech,
      privacy: enPrivacy,
      appearance: enAppearance,
      settings: enSettings,
      status: enStatus,
      shortcut: enShortcut,
      paste: enPaste,
      history: enHistory,
      help: enHelp,
      errors: enErrors,
      onboarding: enOnboarding,
    },
  },
  de: {
    translation: {
      app: deApp,
      nav: deNav,
      general: deGeneral,
      speech: deSpeech,
      privacy: dePrivacy,
      appearance: deAppearance,
      settings: deSettings,
      status: deStatus,
      shortcut: deShortcut,
      paste: dePaste,
      history: deHistory,
      help: deHelp,
      errors: deErrors,
      onboarding: deOnboarding,
    },
  },
} as const;

/** Sets up the translation layer: English first, German beside it, English
 * as the fallback, "{{name}}" placeholders inserted as they are. */
export function setupI18n(instance: i18n = i18next): i18n {
  if (!instance.isInitialized) {
    void instance.use(initReactI18next).init({
      resources,
      lng: "en",
      fallbackLng: "en",
      supportedLngs: ["en", "de"],
      nonExplicitSupportedLngs: true,
      load: "languageOnly",
      interpolation: { escapeValue: false },
      initAsync: false,
      returnNull: false,
    });
  }
  return instance;
}

export { i18next };
