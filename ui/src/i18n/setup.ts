/// <reference types="vite/client" />
import i18next, { type i18n } from "i18next";
import { initReactI18next } from "react-i18next";
import de from "./de.json";
import en from "./en.json";
import { pageSections, readPageTexts, type PageTexts } from "./pageTexts";

// The built page carries its texts in the document; tests and the
// development server take them from the files.
function texts(): PageTexts {
  if (import.meta.env.PROD) return readPageTexts(document);
  return { en: pageSections(en), de: pageSections(de) };
}

/** Sets up the translation layer in the language to start in, both
 * languages loaded, English as the fallback, "{{name}}" placeholders inserted as they are. */
export function setupI18n(instance: i18n = i18next, lng: "en" | "de" = "en"): i18n {
  if (!instance.isInitialized) {
    const { en: english, de: german } = texts();
    void instance.use(initReactI18next).init({
      resources: { en: { translation: english }, de: { translation: german } },
      lng,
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
