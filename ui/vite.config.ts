import { basename } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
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
    // The suite runs beside the rest of the tests on small machines.
    testTimeout: 30_000,
  },
});
