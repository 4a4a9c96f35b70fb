// Build of the page (relative asset paths, so the window can serve it from any
// root) and the unit-test runner.
//
// Build setting: LARK_RATES_ORIGIN (an origin such as "http://127.0.0.1:8123")
// points the rates-pack download at another site and admits that origin in the
// page's content policy. Only the page tests set it; a release never does.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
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

/** Longest run of one page test or hook: only ends a hang. */
const TEST_MS = 300_000;

const PDFJS = join(import.meta.dirname, "node_modules", "pdfjs-dist");

// The PDF renderer loads these at run time by address: the standard fonts (for
// PDFs that use the 14 base fonts without embedding them) and the image decoders
// for JPEG 2000 and JBIG2 scans (WebAssembly, with plain-script fallbacks). They
// are copied into the page files under fixed names; the worker script itself
// is an ordinary hashed asset (imported with "?url").
function pdfRendererFiles(): Plugin {
  const folders: [string, (name: string) => boolean][] = [
    ["standard_fonts", (n) => /\.(pfb|ttf)$/.test(n) || n.startsWith("LICENSE")],
    ["wasm", (n) => /^(openjpeg|jbig2|qcms)/.test(n) || /^LICENSE_(OPENJPEG|JBIG2|QCMS|PDFJS_OPENJPEG|PDFJS_JBIG2|PDFJS_QCMS)$/.test(n)],
  ];
  return {
    name: "larkspindle-pdf-renderer-files",
    apply: "build",
    generateBundle() {
      for (const [folder, keep] of folders) {
        for (const name of readdirSync(join(PDFJS, folder)).filter(keep).sort()) {
          this.emitFile({ type: "asset", fileName: `${folder}/${name}`, source: readFileSync(join(PDFJS, folder, name)) });
        }
      }
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), admitRatesOrigin(), pdfRendererFiles()],
  define: { __LARK_RATES_ORIGIN__: JSON.stringify(ratesOrigin) },
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, modulePreload: { polyfill: false } },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
    // The bounds only end a hang: a whole panel rendered in jsdom takes several
    // seconds on a machine with every core busy. One wait's bound is in
    // src/testBounds.ts.
    setupFiles: ["src/testSetup.ts"],
    testTimeout: TEST_MS,
    hookTimeout: TEST_MS,
  },
});
