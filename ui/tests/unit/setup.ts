import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { i18next, setupI18n } from "../../src/i18n/setup";
import { colorScheme } from "./media";

setupI18n();
// Waits end as soon as the page is there; a busy machine only needs longer.
configure({ asyncUtilTimeout: 10_000 });

beforeEach(async () => {
  colorScheme.reset();
  delete window.__VOXLANE__;
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-mode");
  document.documentElement.lang = "en";
  await i18next.changeLanguage("en");
});

afterEach(() => {
  cleanup();
});
