// The rates-pack download from Settings with the real native side. A loopback
// HTTP server stands in for the maker's site; the page is built with its rates
// origin pointing there (LARK_RATES_ORIGIN), and the command server checks packs
// against an Ed25519 key this test makes at run time (--rates-public-key).
import { before, after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { generateKeyPairSync, sign } from "node:crypto";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { useLoopback } from "./harness.mjs";
import { MIN_WINDOW, shot } from "./shots.mjs";
import { eventually, HANG_MS } from "./waits.mjs";

const uiRoot = fileURLToPath(new URL("..", import.meta.url));
const PACK_PATH = "/tamrick/rates/va-compensation.json";
const PASSWORD = "Rates-Pack-Password-2026";

/** The built-in rate set's document, with a newer date: a pack the native side accepts. */
function newerPack() {
  const source = readFileSync(join(uiRoot, "..", "src", "claims", "rates_builtin.cpp"), "utf8");
  const m = /BUILTIN_PACK = R"\(([\s\S]*?)\)"/.exec(source);
  assert.ok(m, "the built-in rates document");
  const pack = JSON.parse(m[1]);
  pack.effectiveDate = "2026-12-01";
  pack.effectiveLabel = "December 1, 2026";
  return Buffer.from(JSON.stringify(pack, null, 2));
}

const keys = generateKeyPairSync("ed25519");
const stranger = generateKeyPairSync("ed25519");
const publicHex = keys.publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("hex");
const document = newerPack();
/** What the site serves: "missing" (404), "forged" (signed by another key) or "good". */
let serving = "missing";
const requests = [];

const site = createServer((req, res) => {
  requests.push(req.url);
  const cors = { "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" };
  if (serving === "missing" || (req.url !== PACK_PATH && req.url !== `${PACK_PATH}.sig`)) {
    res.writeHead(404, cors).end("not here");
    return;
  }
  if (req.url === PACK_PATH) {
    res.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(document);
    return;
  }
  const signer = serving === "good" ? keys.privateKey : stranger.privateKey;
  res.writeHead(200, { ...cors, "Content-Type": "text/plain" }).end(`${sign(null, document, signer).toString("base64")}\n`);
});

const dist = mkdtempSync(join(tmpdir(), "lark-rates-dist-"));
const serverArgs = ["--rates-public-key", publicHex];

// Registered before the harness's own hook: the site and the page must exist before the server starts.
before(async () => {
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${site.address().port}`;
  const build = spawnSync(join(uiRoot, "node_modules", ".bin", "vite"), ["build", "--outDir", dist, "--emptyOutDir", "--logLevel", "error"], {
    cwd: uiRoot,
    env: { ...process.env, LARK_RATES_ORIGIN: origin },
    stdio: ["ignore", "inherit", "inherit"],
    timeout: HANG_MS,
  });
  assert.equal(build.status, 0, "the page builds with the test's rates origin");
});

const lark = useLoopback({ serverArgs, uiDist: dist });

after(() => {
  site.close();
  rmSync(dist, { recursive: true, force: true });
});

async function checkForUpdates(page) {
  await page.getByRole("button", { name: "Check for updates" }).click();
  await page.getByText("You're on the latest version.").waitFor();
}

describe("rates pack", () => {
  it("is fetched only on request: absent, forged, then a good pack that replaces the rates", async () => {
    assert.equal((await lark.call("setup", { password: PASSWORD })).outcome, "ok");
    const page = await lark.newPage();
    await page.setViewportSize(MIN_WINDOW);
    await page.route("**/__invoke/plugin%3Aupdater%7Ccheck", (route) =>
      route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: "null" }),
    );
    await page.goto(`${lark.base}/`);
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const status = page.getByTestId("rates-status");
    await status.getByText("VA pay rates effective December 1, 2025 (built-in).").waitFor();
    assert.deepEqual(requests, [], "nothing is fetched before the button is pressed");

    // A pack the site does not have: nothing changes and nothing is said. The
    // page reads the rates status again once it has handled the answer.
    const reread = page.waitForResponse((r) => r.url().includes("/__invoke/get_rates_status"), { timeout: HANG_MS });
    await checkForUpdates(page);
    await eventually(() => requests.length >= 2, "the page asks the site for the pack and its signature");
    assert.equal(requests.length, 2);
    await reread;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await status.textContent(), "VA pay rates effective December 1, 2025 (built-in).");

    // A pack signed by another key is refused.
    serving = "forged";
    await page.getByRole("button", { name: "Check for updates" }).click();
    await status.getByText("Couldn't verify the latest rates. Keeping current ones.").waitFor();
    assert.equal((await lark.call("get_rates_status")).value.source, "builtin");

    // The real pack is applied and shown.
    serving = "good";
    await page.getByRole("button", { name: "Check for updates" }).click();
    await status.getByText("Pay rates updated to December 1, 2026.").waitFor();
    await status.getByText(/VA pay rates effective December 1, 2026 \(updated\)\./).waitFor();
    assert.deepEqual((await lark.call("get_rates_status")).value, { source: "pack", effectiveLabel: "December 1, 2026", effectiveDate: "2026-12-01" });
    assert.deepEqual([...new Set(requests)].sort(), [PACK_PATH, `${PACK_PATH}.sig`]);
    await shot(page, "settings-rates-updated");
    // The browser reports the 404s it was served; nothing else may go wrong.
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource.*404/.test(p)), []);
    await page.close();
  });
});
