import { basename } from "node:path";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { pageSections, pageTextsElement } from "./src/i18n/pageTexts";

// The views are written against React's API; Preact's compatibility layer
// renders them at half the script size. VOXLANE_UI_RENDERER=react builds
// with React itself (the benchmark compares the two).
const preact = process.env.VOXLANE_UI_RENDERER !== "react";
const PREACT_ALIASES = [
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom\/test-utils$/, replacement: "preact/test-utils" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/jsx-dev-runtime" },
  { find: /^react$/, replacement: "preact/compat" },
  // The layer has the hook that this stand-in adds to older React versions.
  { find: /^use-sync-external-store\/shim(\/index\.js)?$/, replacement: "preact/compat" },
  // Its module build, so that its own imports take the aliases above.
  { find: /^@testing-library\/react$/, replacement: "@testing-library/react/dist/@testing-library/react.esm.js" },
];

// The built document carries the texts (see src/i18n/pageTexts.ts).
function textsInDocument(): Plugin {
  const read = (language: string) => pageSections(JSON.parse(readFileSync(`src/i18n/${language}.json`, "utf8")));
  return {
    name: "voxlane-texts-in-document",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace("</head>", `  ${pageTextsElement({ en: read("en"), de: read("de") })}\n  </head>`),
    },
  };
}

export default defineConfig({
  plugins: [react(), textsInDocument()],
  resolve: { alias: preact ? PREACT_ALIASES : [] },
  base: "/",
  css: {
    // A component's classes carry its stylesheet's name, so no two
    // stylesheets can style the same class by accident.
    modules: { generateScopedName: (name, file) => `${basename(file).replace(/\.module\.css(\?.*)?$/, "")}-${name}` },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    css: { include: /\.module\.css$/, modules: { classNameStrategy: "scoped" } },
    // The libraries that render must take the same renderer as the views.
    server: { deps: { inline: preact ? [/@testing-library\/react/, /react-i18next/] : [] } },
    // The suite runs beside the rest of the tests on small machines.
    testTimeout: 30_000,
  },
});
