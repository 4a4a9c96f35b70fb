// End-to-end page flows against the loopback command server, which runs the real
// dispatcher on a fresh, private data folder. Chromium comes from the system
// (never a downloaded browser) and runs headless with a throwaway profile.
//
//   LARK_LOOPBACK_SERVER  the server binary (required)
//   LARK_UI_DIST          the built page (default: ../dist)
//   LARK_CHROMIUM         the browser (default: /usr/bin/chromium)
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const serverBin = process.env.LARK_LOOPBACK_SERVER;
const dist = process.env.LARK_UI_DIST ?? fileURLToPath(new URL("../dist", import.meta.url));
const browserBin = process.env.LARK_CHROMIUM ?? "/usr/bin/chromium";
assert.ok(serverBin, "LARK_LOOPBACK_SERVER must name the loopback server binary");

const scratch = mkdtempSync(join(tmpdir(), "lark-e2e-"));
let server;
let serverExit;
let base;
let key;
let context;

function startServer() {
  server = spawn(serverBin, ["--data-dir", join(scratch, "data"), "--ui-dist", dist, "--idle-timeout", "120", "--max-lifetime", "600", "--exit-on-stdin-eof"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  serverExit = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the loopback server did not announce itself")), 30_000);
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n").find((l) => l.startsWith("LARK_LOOPBACK "));
      if (!line) return;
      clearTimeout(timer);
      resolve(JSON.parse(line.slice("LARK_LOOPBACK ".length)));
    });
    server.on("exit", (code) => reject(new Error(`the loopback server exited early (${code})`)));
  });
}

async function call(cmd, args, headers = {}) {
  const res = await fetch(`${base}/__invoke/${encodeURIComponent(cmd)}`, {
    method: "POST",
    headers: { "X-Lark-Key": key, "Content-Type": "application/json", ...headers },
    body: JSON.stringify(args ?? {}),
  });
  return { status: res.status, outcome: res.headers.get("X-Lark-Outcome"), value: await res.json() };
}

before(async () => {
  ({ base, key } = await startServer());
  context = await chromium.launchPersistentContext(join(scratch, "profile"), {
    executablePath: browserBin,
    headless: true,
    timeout: 60_000,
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
  context.setDefaultTimeout(20_000);
});

after(async () => {
  await context?.close().catch(() => {});
  if (server && server.exitCode === null) {
    await fetch(`${base}/__shutdown`, { method: "POST", headers: { "X-Lark-Key": key } }).catch(() => {});
    server.stdin.end();
    const timer = setTimeout(() => server.kill("SIGKILL"), 20_000);
    const { code, signal } = await serverExit;
    clearTimeout(timer);
    // A clean exit also means no sanitizer report on the way out.
    assert.equal(signal, null, `loopback server ended by ${signal}`);
    assert.equal(code, 0, `loopback server exit code ${code}`);
  }
  rmSync(scratch, { recursive: true, force: true });
});

describe("the loopback command server", () => {
  it("refuses calls without the key, with a wrong key, or from another origin", async () => {
    const noKey = await fetch(`${base}/__invoke/app_status`, { method: "POST", body: "{}" });
    assert.equal(noKey.status, 403);
    assert.equal(await noKey.json(), "Forbidden.");
    assert.equal((await call("app_status", {}, { "X-Lark-Key": "0".repeat(64) })).status, 403);
    assert.equal((await call("app_status", {}, { Origin: "http://evil.example" })).status, 403);
  });

  it("answers in the window's form: values, argument errors, unknown names, error objects", async () => {
    assert.deepEqual(await call("Lock"), { status: 200, outcome: "error", value: "Command Lock not found" });
    const badArg = await call("get_document", { id: "7" });
    assert.equal(badArg.outcome, "error");
    assert.match(badArg.value, /^invalid args `id` for command `get_document`: /);
    assert.deepEqual(await call("list_documents", { filter: {} }), {
      status: 200,
      outcome: "error",
      value: { kind: "locked", message: "The vault is locked." },
    });
    assert.deepEqual(await call("plugin:app|name"), { status: 200, outcome: "ok", value: "Larkspindle" });
    assert.equal((await call("plugin:dialog|open", {})).outcome, "error");
  });
});

describe("the status screen", () => {
  it("shows what the native side says about a fresh data folder", async () => {
    const page = await context.newPage();
    const problems = [];
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto(`${base}/`);
    await page.getByTestId("status-initialized").waitFor();
    assert.equal(await page.getByTestId("status-initialized").textContent(), "No");
    assert.equal(await page.getByTestId("status-unlocked").textContent(), "No");
    assert.equal(await page.getByTestId("status-data-dir").textContent(), "Not chosen yet");
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("follows the native side once a vault exists in the private data folder", async () => {
    assert.deepEqual(await call("setup", { password: "correct horse battery" }), { status: 200, outcome: "ok", value: null });
    const page = await context.newPage();
    await page.goto(`${base}/`);
    await page.getByTestId("status-initialized").waitFor();
    assert.equal(await page.getByTestId("status-initialized").textContent(), "Yes");
    assert.equal(await page.getByTestId("status-unlocked").textContent(), "Yes");
    assert.equal(await page.getByTestId("status-data-dir").textContent(), join(scratch, "data", "app.tamrick.desktop"));
    await page.close();
  });

  it("shows why it couldn't start when the native side refuses the page", async () => {
    const page = await context.newPage();
    // A page that holds a wrong key: the inline bootstrap can't replace it.
    await page.addInitScript((b) => {
      Object.defineProperty(window, "__LARK__", { value: { base: b, key: "not-the-key", capabilities: {} }, writable: false });
    }, base);
    await page.goto(`${base}/`);
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.textContent(), /Larkspindle couldn't start/);
    assert.equal(await page.getByTestId("start-error").textContent(), "Forbidden.");
    await page.close();
  });
});
