import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { Frame } from "./frame/Frame";
import { setupI18n } from "./i18n/setup";
import "./styles.css";

const i18n = setupI18n();
const root = document.getElementById("root");
if (!root) throw new Error("missing #root element");
createRoot(root).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <Frame />
    </I18nextProvider>
  </StrictMode>,
);
