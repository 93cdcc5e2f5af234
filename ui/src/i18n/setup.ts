import i18next, { type i18n } from "i18next";
import { initReactI18next } from "react-i18next";
import de from "./de.json";
import en from "./en.json";

export const resources = { en: { translation: en }, de: { translation: de } } as const;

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
