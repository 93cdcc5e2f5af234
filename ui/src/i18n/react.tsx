// The binding of the translation layer to the views: the part of
// react-i18next's interface that the page uses (vite.config.ts).
import { createContext, useCallback, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { TFunction, Translator } from "./translate";

let registered: Translator | undefined;

/** Makes an instance the one that views without a provider use. */
export const initReactI18next = {
  init(instance: Translator): void {
    registered = instance;
  },
};

const Context = createContext<Translator | undefined>(undefined);

export function I18nextProvider({ i18n, children }: { i18n: Translator; children?: ReactNode }) {
  return <Context.Provider value={i18n}>{children}</Context.Provider>;
}

/** The texts of the language in force; the view draws again when it changes. */
export function useTranslation(): { t: TFunction; i18n: Translator; ready: true } {
  const i18n = useContext(Context) ?? registered;
  if (!i18n) throw new Error("no translation instance");
  const subscribe = useCallback(
    (changed: () => void) => {
      i18n.on("languageChanged", changed);
      return () => i18n.off("languageChanged", changed);
    },
    [i18n],
  );
  const language = useSyncExternalStore(subscribe, () => i18n.language);
  return { t: i18n.getFixedT(language), i18n, ready: true };
}
