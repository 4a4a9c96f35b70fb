#!/usr/bin/env node
// The documents table with 10,000 documents, in Debian's chromium against the
// loopback command server (the real native side on a fresh vault):
//   - render: from the moment the page has the "list_documents" answer in hand
//     to the first frame painted with the rows (each run re-sorts the list, so
//     it is a full reload of the card);
//   - scroll: the table scrolled from top to bottom and back, one step per
//     frame, with the time between frames (a frame over 50 ms is a visible
//     stutter);
//   - the yardstick, from the same page in the same run: the time between
//     frames while nothing changes (an idle frame, 16.7 ms at 60 Hz); the goal
//     is a scroll frame gap median of at most 20 ms and no frame over 250 ms.
//
//   node bench/documents_table.mjs [server] [runs]
//
// server defaults to build/release/tools/lark_loopback_server, else
// build/test/tools/lark_loopback_server (a sanitizer build: slower to seed);
// runs defaults to 7. The page must be built (cd ui && npm run build). Not part
// of scripts/test.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = fileURLToPath(new URL("..", import.meta.url));
const DOCS = 10_000;
const server = process.argv[2] ?? [join(ROOT, "build/release/tools/lark_loopback_server"), join(ROOT, "build/test/tools/lark_loopback_server")].find(existsSync);
const runs = Number(process.argv[3] ?? 7);
if (!server || !existsSync(server)) throw new Error("no loopback server: build the lark_loopback_server target or name it");
process.env.LARK_LOOPBACK_SERVER = server;

const { chromium } = createRequire(join(ROOT, "ui/package.json"))("playwright-core");
const { startServer } = await import(join(ROOT, "ui/e2e/harness.mjs"));

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { min: s[0], median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
const ms = (x) => `${x.toFixed(1)} ms`;

const scratch = mkdtempSync(join(tmpdir(), "lark-bench-"));
const proc = startServer(scratch, [], join(ROOT, "ui/dist"));
let browser;
try {
  const { base, key, capabilities } = await proc.announced;
  const call = async (cmd, args) => {
    const res = await fetch(`${base}/__invoke/${cmd}`, { method: "POST", headers: { "X-Lark-Key": key, "Content-Type": "application/json" }, body: JSON.stringify(args) });
    if (res.headers.get("X-Lark-Outcome") !== "ok") throw new Error(`${cmd}: ${await res.text()}`);
    return res.json();
  };
  await call("setup", { password: "Correct-Horse-Battery-42" });
  console.log(`seeding ${DOCS} documents…`);
  const categories = ["VA Medical Records", "Service Treatment Records", "VA Decision Letters", "Nexus Letters / DBQs", "Other"];
  for (let i = 0; i < DOCS; i += 50) {
    await Promise.all(
      Array.from({ length: Math.min(50, DOCS - i) }, (_, k) => {
        const n = i + k;
        const docDate = `20${String(10 + (n % 15)).padStart(2, "0")}-${String(1 + (n % 12)).padStart(2, "0")}-${String(1 + (n % 28)).padStart(2, "0")}`;
        return call("create_document", { new: { title: `Record ${n} — clinic note`, category: categories[n % categories.length], docDate, tags: n % 7 === 0 ? ["knee", "2019"] : [] } });
      }),
    );
  }

  browser = await chromium.launch({ executablePath: process.env.LARK_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript((boot) => {
    window.__LARK__ = boot;
    // The moment each "list_documents" answer has been read.
    const realFetch = window.fetch.bind(window);
    window.__listAnswers = [];
    window.fetch = async (input, init) => {
      const res = await realFetch(input, init);
      if (String(input).endsWith("/__invoke/list_documents")) {
        const body = await res.clone().arrayBuffer();
        window.__listAnswers.push({ at: performance.now(), bytes: body.byteLength });
      }
      return res;
    };
  }, { base, key, capabilities });
  await page.goto(`${base}/`);
  await page.getByRole("heading", { name: "Dashboard" }).waitFor({ timeout: 60_000 });
  const card = page.locator('[data-card="documents"]');
  await card.getByText("Record 9999 — clinic note").waitFor({ timeout: 60_000 });

  // Render: re-sort (Title, then Added back) and time answer -> painted rows.
  const render = [];
  let bytes = 0;
  for (let r = 0; r < runs; r++) {
    const label = r % 2 === 0 ? "Title" : "Added";
    const firstTitle = r % 2 === 0 ? "Record 0 — clinic note" : "Record 9999 — clinic note";
    const seen = await page.evaluate(() => window.__listAnswers.length);
    await card.getByRole("button", { name: new RegExp(`^${label}`) }).click();
    const t = await page.evaluate(
      async ([before, title]) => {
        while (window.__listAnswers.length <= before) await new Promise((r) => setTimeout(r, 1));
        const answer = window.__listAnswers[window.__listAnswers.length - 1];
        const firstRow = () => document.querySelector('[data-testid="documents-scroll"] [role="row"] [role="cell"]:nth-child(3) button')?.textContent?.trim();
        while (firstRow() !== title) await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); // the frame is painted
        return { ms: performance.now() - answer.at, bytes: answer.bytes };
      },
      [seen, firstTitle],
    );
    render.push(t.ms);
    bytes = t.bytes;
  }

  // Scroll: top to bottom and back in 240 frames (every frame a new set of
  // rows), then 240 frames of 120 px, as a mouse wheel moves.
  const scroll = (kind) =>
    page.evaluate(async (wheel) => {
      const box = document.querySelector('[data-testid="documents-scroll"]');
      box.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(r));
      const max = box.scrollHeight - box.clientHeight;
      const gaps = [];
      let last = performance.now();
      for (let i = 1; i <= 240; i++) {
        const f = i <= 120 ? i / 120 : (240 - i) / 120;
        box.scrollTop = wheel ? i * 120 : Math.round(max * f);
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        gaps.push(now - last);
        last = now;
      }
      return { gaps, rows: box.querySelectorAll('[role="row"]').length, max };
    }, kind === "wheel");
  // The pointer rests over the rows, as when a person scrolls with the wheel:
  // every scrolled frame then also finds what is under it.
  const boxAt = await card.locator('[data-testid="documents-scroll"]').boundingBox();
  await page.mouse.move(boxAt.x + boxAt.width / 2, boxAt.y + boxAt.height / 2);

  // The yardstick: 240 frames in which nothing changes.
  const idle = await page.evaluate(async () => {
    const gaps = [];
    await new Promise((r) => requestAnimationFrame(r));
    let last = performance.now();
    for (let i = 0; i < 240; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    return gaps;
  });
  const frames = await scroll("jump");
  const wheel = await scroll("wheel");

  const r = stats(render);
  const g = stats(frames.gaps);
  console.log(`documents: ${DOCS}, list answer ${(bytes / 1_048_576).toFixed(1)} MiB`);
  console.log(`render (answer -> painted rows), ${runs} runs: min ${ms(r.min)}, median ${ms(r.median)}, max ${ms(r.max)}`);
  console.log(`scroll over ${frames.max} px, 240 frames: frame gap median ${ms(g.median)}, p95 ${ms(g.p95)}, max ${ms(g.max)}, over 50 ms: ${frames.gaps.filter((x) => x > 50).length}`);
  const w = stats(wheel.gaps);
  console.log(`wheel-like scroll, 240 frames of 120 px: frame gap median ${ms(w.median)}, p95 ${ms(w.p95)}, max ${ms(w.max)}, over 50 ms: ${wheel.gaps.filter((x) => x > 50).length}`);
  console.log(`rows in the page while scrolling: ${frames.rows}`);
  const i = stats(idle);
  console.log(`idle frame (yardstick), 240 frames: median ${ms(i.median)}, p95 ${ms(i.p95)}, max ${ms(i.max)}`);
  const worst = Math.max(g.max, w.max);
  console.log(
    `scroll by jumps: frame gap median ${ms(g.median)} = ${(g.median / i.median).toFixed(2)}× the idle frame; slowest frame of both scrolls ${ms(worst)} ` +
      `(goal: median ≤ 20 ms, no frame over 250 ms: ${g.median <= 20 && worst <= 250 ? "met" : "not met"})`,
  );
} finally {
  await browser?.close().catch(() => {});
  try {
    const { base, key } = await proc.announced;
    await fetch(`${base}/__shutdown`, { method: "POST", headers: { "X-Lark-Key": key } }).catch(() => {});
  } catch {
    /* never announced */
  }
  proc.server.stdin.end();
  await proc.exited;
  rmSync(scratch, { recursive: true, force: true });
}
