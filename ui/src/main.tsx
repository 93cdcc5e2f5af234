import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { applyTheme } from "./frame/appearance";
import { Frame } from "./frame/Frame";
import { pageStart } from "./frame/start";
import { setupI18n } from "./i18n/setup";
import "./styles.css";

// The first frame is drawn in the language and theme the document names.
const start = pageStart();
const i18n = setupI18n(undefined, start.lang);
document.documentElement.lang = start.lang;
applyTheme(start.theme);
const root = document.getElementById("root");
if (!root) throw new Error("missing #root element");
createRoot(root).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <Frame />
    </I18nextProvider>
  </StrictMode>,
);
