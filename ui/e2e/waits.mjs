// Waits shared by the page flows. A flow waits for the state it needs (an
// element, an announcement, a stored value, finished transitions), never for a
// fixed time, so that it passes on a machine whose every core is busy. The
// bounds here only end a hang; they are generous on purpose. HANG_MS is also
// the default of every Playwright wait and action (harness.mjs), so no flow
// names a bound of its own.
import assert from "node:assert/strict";

/** How long any of these waits may take before the flow fails: only ends a hang. */
export const HANG_MS = 300_000;

/**
 * Asks `check` again and again until it answers true; fails after HANG_MS with
 * `what`. `check` may be async (a call to the native side, a read of the page).
 */
export async function eventually(check, what, { timeout = HANG_MS } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) assert.fail(`never: ${what}`);
    // A short gap between rounds keeps the loop off a busy CPU; the wait
    // itself ends on the state, not on the clock.
    await new Promise((r) => setTimeout(r, 25));
  }
}

/**
 * Waits until the page has painted its current styles and no finite animation
 * or transition (a button's colour, a card sliding into place) is still
 * running, so a screenshot or a contrast scan sees the final colours.
 */
export async function transitionsDone(page) {
  // Two frames: style changes made just before are applied and their
  // transitions, if any, have started.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForFunction(
    () =>
      document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
    undefined,
    { timeout: HANG_MS },
  );
}

/** Waits until a live region (role status / alert, aria-live) says exactly `text`. */
export async function announced(page, text) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll("[aria-live], [role=status], [role=alert]")].some((e) => e.textContent.trim() === t),
    text,
    { timeout: HANG_MS },
  );
}

/**
 * Waits until every timer the page had already set with no delay has run. A
 * page that reacts to a key by arming its next listener on a zero-delay timer
 * (dnd-kit's keyboard sensor does) is ready for the next key after this: timers
 * of equal delay run in the order they were set.
 */
export async function pendingTimersRun(page) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

/**
 * Starts noting whether the page is scrolling, for scrollingDone: a smooth
 * scroll (the keyboard move of a dashboard card starts one) goes on for a while
 * after what started it, and no animation shows it. Once per loaded page.
 */
export async function noteScrolling(page) {
  await page.evaluate(() => {
    window.__larkScrolling = false;
    addEventListener("scroll", () => (window.__larkScrolling = true), { capture: true, passive: true });
    addEventListener("scrollend", () => (window.__larkScrolling = false), { capture: true });
  });
}

/**
 * Waits until the page's last scroll (noted since noteScrolling) has ended. Call
 * it once the page shows something the scroll itself brings about (a card
 * moved with the keys is announced over its new place only once the page has
 * scrolled there), so that the scroll has begun.
 */
export async function scrollingDone(page) {
  await page.waitForFunction(() => window.__larkScrolling === false, undefined, { timeout: HANG_MS });
}
