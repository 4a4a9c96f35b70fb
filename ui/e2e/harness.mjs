// The shared harness of the page's end-to-end flows: the loopback command server
// (the real dispatcher on a fresh, private data folder) and Debian's chromium
// (never a downloaded browser), headless with a throwaway profile.
//
// The server never puts its per-run key in what it serves: it tells the key to
// this harness alone, on its standard output, and every page gets it from
// `newPage`, which defines window.__LARK__ before any page script runs (as the
// window's own start-up script does).
//
//   import { useLoopback } from "./harness.mjs";
//   const lark = useLoopback();          // registers node:test before/after hooks
//   it("...", async () => {
//     const page = await lark.newPage(); // window.__LARK__ with the real key
//     await page.goto(`${lark.base}/`);
//     await lark.call("setup", { password: "..." });
//   });
//
// Each *.e2e.mjs file runs in its own process and so gets its own server and
// data folder; flows inside one file share them, in order.
//
//   LARK_LOOPBACK_SERVER  the server binary (required)
//   LARK_UI_DIST          the built page (default: ../dist)
//   LARK_CHROMIUM         the browser (default: /usr/bin/chromium)
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { HANG_MS } from "./waits.mjs";

const serverBin = process.env.LARK_LOOPBACK_SERVER;
const dist = process.env.LARK_UI_DIST ?? fileURLToPath(new URL("../dist", import.meta.url));
const browserBin = process.env.LARK_CHROMIUM ?? "/usr/bin/chromium";

const ANNOUNCE = "LARK_LOOPBACK ";

/** Starts the server: {server, exited, announced}, `announced` resolving to {base, key, capabilities}. */
export function startServer(scratch, extraArgs, uiDist) {
  const args = ["--data-dir", join(scratch, "data"), "--ui-dist", uiDist, "--idle-timeout", "300", "--max-lifetime", "1800", "--exit-on-stdin-eof", ...extraArgs];
  const server = spawn(serverBin, args, { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  const announced = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the loopback server did not announce itself")), HANG_MS);
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n").find((l) => l.startsWith(ANNOUNCE));
      if (!line) return;
      clearTimeout(timer);
      resolve(JSON.parse(line.slice(ANNOUNCE.length)));
    });
    server.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the loopback server exited early (${code})`));
    });
  });
  return { server, exited, announced };
}

/**
 * Sets up the server and the browser for the calling test file and tears them
 * down after it. Options: `serverArgs`, extra command-line arguments for the
 * server (read when the server starts, so a `before` hook registered first may
 * still add to it); `uiDist`, a page built with other build settings;
 * `browser: false` for a file that only talks to the server. The
 * returned object is filled in once the `before` hook has run.
 */
export function useLoopback({ serverArgs = [], browser = true, uiDist = dist } = {}) {
  assert.ok(serverBin, "LARK_LOOPBACK_SERVER must name the loopback server binary");
  const scratch = mkdtempSync(join(tmpdir(), "lark-e2e-"));
  let proc;

  const lark = {
    /** The private folder of this file's run; the server's data is in `dataDir`. */
    scratch,
    dataDir: join(scratch, "data"),
    /** "http://127.0.0.1:<port>" */
    base: "",
    /** The per-run key; only this harness and the pages it opens know it. */
    key: "",
    /** What the server tells the page the desktop offers. */
    capabilities: {},
    /** The persistent browser context (chromium). */
    context: undefined,

    /** One command call from outside the page: {status, outcome, value}. */
    async call(cmd, args, headers = {}) {
      const res = await fetch(`${lark.base}/__invoke/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { "X-Lark-Key": lark.key, "Content-Type": "application/json", ...headers },
        body: JSON.stringify(args ?? {}),
      });
      const text = await res.text();
      let value;
      try {
        value = JSON.parse(text);
      } catch {
        value = text;
      }
      return { status: res.status, outcome: res.headers.get("X-Lark-Outcome"), value };
    },

    /**
     * A new page whose window.__LARK__ is defined before any page script runs.
     * Options: `key` (default the real key; pass another to see a refusal),
     * `bootstrap: false` for a page that gets nothing. The page collects console
     * errors and uncaught exceptions in `page.problems`.
     */
    async newPage({ key = lark.key, bootstrap = true } = {}) {
      const page = await lark.context.newPage();
      page.problems = [];
      page.on("console", (m) => m.type() === "error" && page.problems.push(m.text()));
      page.on("pageerror", (e) => page.problems.push(String(e)));
      if (bootstrap) {
        await page.addInitScript((boot) => {
          if (location.origin !== boot.base) return;
          Object.freeze(boot.capabilities);
          Object.defineProperty(window, "__LARK__", { value: Object.freeze(boot), writable: false, configurable: false });
        }, { base: lark.base, key, capabilities: lark.capabilities });
      }
      return page;
    },
  };

  before(async () => {
    proc = startServer(scratch, serverArgs, uiDist);
    const announcement = await proc.announced;
    lark.base = announcement.base;
    lark.key = announcement.key;
    lark.capabilities = announcement.capabilities ?? {};
    if (!browser) return;
    lark.context = await chromium.launchPersistentContext(join(scratch, "profile"), {
      executablePath: browserBin,
      headless: true,
      timeout: HANG_MS,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
    // Every wait ends on the state it waits for; this bound only ends a hang.
    lark.context.setDefaultTimeout(HANG_MS);
  });

  after(async () => {
    await lark.context?.close().catch(() => {});
    const server = proc?.server;
    if (server && server.exitCode === null && server.signalCode === null) {
      await fetch(`${lark.base}/__shutdown`, { method: "POST", headers: { "X-Lark-Key": lark.key } }).catch(() => {});
      server.stdin.end();
      const timer = setTimeout(() => server.kill("SIGKILL"), 20_000);
      const { code, signal } = await proc.exited;
      clearTimeout(timer);
      // A clean exit also means no sanitizer report on the way out.
      assert.equal(signal, null, `loopback server ended by ${signal}`);
      assert.equal(code, 0, `loopback server exit code ${code}`);
    }
    rmSync(scratch, { recursive: true, force: true });
  });

  return lark;
}
