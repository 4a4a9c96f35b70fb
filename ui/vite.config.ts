// Build of the page (relative asset paths, so the window can serve it from any
// root) and the unit-test runner.
//
// Build setting: LARK_RATES_ORIGIN (an origin such as "http://127.0.0.1:8123")
// points the rates-pack download at another site and admits that origin in the
// page's content policy. Only the page tests set it; a release never does.
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const ratesOrigin = process.env.LARK_RATES_ORIGIN ?? "";
if (ratesOrigin !== "" && !/^https?:\/\/[A-Za-z0-9.-]+(:\d+)?$/.test(ratesOrigin)) {
  throw new Error(`LARK_RATES_ORIGIN must be an origin (scheme, host and optional port), not ${ratesOrigin}`);
}

/** Adds the rates origin to the policy's connect-src when the build setting names one. */
function admitRatesOrigin(): Plugin {
  return {
    name: "lark-rates-origin",
    transformIndexHtml(html) {
      if (ratesOrigin === "") return html;
      return html.replace(/connect-src 'self'/, `connect-src 'self' ${ratesOrigin}`);
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), admitRatesOrigin()],
  define: { __LARK_RATES_ORIGIN__: JSON.stringify(ratesOrigin) },
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, modulePreload: { polyfill: false } },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
