// Screenshots and accessibility scans shared by the page flows.
//
// Screenshots go to LARK_E2E_SHOTS (default: ../e2e-shots) so that a person can
// look at every screen in both themes at the window's minimum size. The scan is
// axe-core, pinned in package.json, run inside the page through the test driver
// (which the page's content policy does not apply to).
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { transitionsDone } from "./waits.mjs";

export const MIN_WINDOW = { width: 720, height: 560 };
/** What the page gets of the window at its default size (1100 × 780 with its header bar). */
export const DEFAULT_WINDOW = { width: 1090, height: 720 };

const shotsDir = process.env.LARK_E2E_SHOTS ?? fileURLToPath(new URL("../e2e-shots", import.meta.url));
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/**
 * Saves a full-page screenshot (or, with fullPage false, what the window shows)
 * as <name>.png once transitions have finished; gives its path.
 */
export async function shot(page, name, { fullPage = true } = {}) {
  await transitionsDone(page);
  mkdirSync(shotsDir, { recursive: true });
  const path = join(shotsDir, `${name}.png`);
  await page.screenshot({ path, fullPage });
  return path;
}

/** Saves a screenshot of one element (a card, a dialog) as <name>.png; gives its path. */
export async function shotOf(locator, name) {
  await transitionsDone(locator.page());
  mkdirSync(shotsDir, { recursive: true });
  const path = join(shotsDir, `${name}.png`);
  await locator.screenshot({ path });
  return path;
}

/** Sets the theme the way a person does (the theme buttons), and waits until it is applied. */
export async function chooseTheme(page, theme) {
  await page.getByRole("group", { name: "Theme" }).getByRole("button", { name: theme === "dark" ? "Dark" : "Light" }).click();
  await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, theme === "dark");
  // Let the buttons' colour transitions finish before anything looks at the colours.
  await transitionsDone(page);
}

/**
 * The serious and critical axe violations of the page as it stands once
 * transitions have finished (colours are then final), as readable lines.
 */
export async function seriousViolations(page) {
  await transitionsDone(page);
  await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const r = await axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 5) }));
  });
  return result.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.impact} ${v.id}: ${v.help} — ${v.nodes.join(", ")}`);
}

/** A page of `lark` at the window's minimum size, on the open vault's dashboard. */
export async function openMainWindow(lark) {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  await page.goto(`${lark.base}/`);
  await page.getByRole("heading", { name: "Dashboard" }).waitFor();
  return page;
}

/** Stores a theme and reloads the dashboard in it. */
export async function reloadInTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem("tamrick.theme", t), theme);
  await page.reload();
  await page.getByRole("heading", { name: "Dashboard" }).waitFor();
  await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, theme === "dark");
}

/** Answers one of the window's own calls (a file dialog, the updater) with `answer()` each time the page makes it. */
export async function answerFramework(page, name, answer) {
  await page.route(`**/__invoke/${encodeURIComponent(name)}`, (route) =>
    route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(answer()) }),
  );
}

/** The mean brightness (0-255, as the eye weighs the colours) of what `locator` shows on screen. */
export async function meanBrightness(locator) {
  const png = await locator.screenshot();
  return locator.page().evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const d = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
    return sum / (d.length / 4);
  }, png.toString("base64"));
}

/**
 * Photographs what the window shows now at the minimum size and at 1280×800,
 * each in both colour sets (the theme class switched in place, so nothing is
 * reloaded), as <name>-<width>-<theme>.png; the window's size and colour set
 * are put back as they were.
 */
export async function shotsBoth(page, name) {
  const size0 = page.viewportSize();
  const dark0 = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  for (const size of [MIN_WINDOW, { width: 1280, height: 800 }]) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
      await shot(page, `${name}-${size.width}-${theme}`, { fullPage: false });
    }
  }
  await page.setViewportSize(size0);
  await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), dark0);
}
