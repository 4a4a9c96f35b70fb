// The benefits panel with the real native side: conditions added with ratings
// and limbs show the combined rating and the monthly pay the native side
// computes for the same inputs, the dependants land in the stored pay profile
// without touching its other fields, a housing lookup and a GI Bill term, and
// service periods against dated documents, a linked document opening in the
// drawer; a failed read of the stored profile
// writes nothing. Scanned and photographed in both themes at the window's
// minimum size.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { typedDate } from "./fixtures.mjs";
import { useLoopback } from "./harness.mjs";
import { MIN_WINDOW, seriousViolations, shot } from "./shots.mjs";
import { eventually } from "./waits.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";
const usd = (cents) => new Intl.NumberFormat("en-US", { style: "currency", currency: "USD" }).format(cents / 100);

async function native(cmd, args) {
  const r = await lark.call(cmd, args);
  assert.equal(r.outcome, "ok", `${cmd}: ${JSON.stringify(r.value)}`);
  return r.value;
}

async function openPanel(page) {
  await page.goto(`${lark.base}/`);
  await page.getByRole("heading", { name: "Dashboard" }).waitFor();
  await page.getByRole("button", { name: "Benefits & conditions" }).click();
  const panel = page.getByRole("dialog", { name: "Benefits & conditions" });
  await panel.getByRole("heading", { name: "Your conditions" }).waitFor();
  return panel;
}

/** Waits until a control shows `value` (a select re-renders with the stored value after the reload). */
async function waitValue(locator, value) {
  await locator.page().waitForFunction(([el, v]) => el.value === v, [await locator.elementHandle(), value]);
}

async function newPage() {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  return page;
}

async function setTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem("tamrick.theme", t), theme);
}

describe("benefits panel", () => {
  it("shows the native combined rating and pay for conditions added with ratings and limbs", async () => {
    await native("setup", { password: PASSWORD });
    // A profile stored before, with a field the pay card does not own.
    await native("set_pay_profile", { json: JSON.stringify({ bah: { zip: "10001", grade: "E-1", withDependents: true }, note: "kept" }) });
    const page = await newPage();
    await page.goto(`${lark.base}/`);
    await page.evaluate(() => {
      for (const key of ["combined-rating", "pay", "bah", "file-coverage"]) localStorage.setItem(`tamrick.card.${key}`, "1");
    });
    const panel = await openPanel(page);
    await panel.getByText(/No conditions yet/).waitFor();

    // With the keyboard alone: Escape in the add field cancels it and leaves the panel open.
    await panel.getByRole("button", { name: "+ Add condition" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.type("Never mind");
    await page.keyboard.press("Escape");
    await panel.getByRole("button", { name: "+ Add condition" }).waitFor();
    assert.equal(await panel.getByRole("textbox", { name: "New condition name" }).count(), 0);
    assert.equal(await page.getByRole("dialog", { name: "Benefits & conditions" }).count(), 1);

    const conditions = [
      ["Left knee strain", 30, "left-leg"],
      ["Right knee strain", 20, "right-leg"],
      ["Tinnitus", 10, ""],
    ];
    for (const [name, rating, limb] of conditions) {
      await panel.getByRole("button", { name: "+ Add condition" }).focus();
      await page.keyboard.press("Enter");
      await page.keyboard.type(name);
      await page.keyboard.press("Enter");
      await panel.getByRole("button", { name: `Hide linked items: ${name}` }).waitFor();
      await panel.getByLabel(`Rating of ${name}`).selectOption(String(rating));
      await waitValue(panel.getByLabel(`Rating of ${name}`), String(rating));
      if (limb) {
        await panel.getByLabel(`Limb of ${name}`).selectOption(limb);
        await waitValue(panel.getByLabel(`Limb of ${name}`), limb);
      }
    }
    // The last one added is open, with nothing linked: its hint's links sit in
    // the sentence, with no gap before the full stop.
    const hint = panel.getByText(/Nothing linked to “Tinnitus” yet/);
    const gap = await hint.evaluate((p) => {
      const link = [...p.querySelectorAll("button")].find((b) => b.textContent === "link an appointment");
      const words = document.createRange();
      words.selectNodeContents(link);
      const stop = document.createRange();
      stop.setStart(link.nextSibling, 0);
      stop.setEnd(link.nextSibling, 1);
      return stop.getBoundingClientRect().left - words.getBoundingClientRect().right;
    });
    assert.ok(gap < 1, `a gap of ${gap}px before the full stop`);
    await panel.getByRole("checkbox", { name: "Spouse", exact: true }).check();
    await panel.getByLabel("Children under 18").selectOption("2");

    // The same inputs, asked of the native side directly.
    const stored = await native("list_conditions", {});
    const ratings = stored.filter((c) => c.vaRating !== null).map((c) => ({ percent: c.vaRating, limb: c.bilateralLimb }));
    assert.equal(ratings.length, 3);
    const rating = await native("combined_rating", { ratings });
    assert.equal(rating.bilateralApplied, true);
    const input = { combined: rating.combined, spouse: true, spouseAa: false, childrenUnder18: 2, childrenSchool: 0, dependentParents: 0, smcLevel: null, smcK: 0 };
    const pay = await native("monthly_pay", { input });

    const ratingCard = panel.getByRole("button", { name: /Combined rating \(VA math\)/ });
    await page.waitForFunction((text) => [...document.querySelectorAll("button[aria-expanded]")].some((b) => b.textContent.includes(text)), `${rating.combined}% raw ${rating.raw}`);
    assert.match(await ratingCard.textContent(), new RegExp(`${rating.combined}% raw ${rating.raw}`));
    await panel.getByText(`Includes bilateral factor (${rating.bilateralValue} after +10%)`).waitFor();
    const payCard = panel.getByRole("button", { name: /Monthly compensation \(published rates\)/ });
    await page.waitForFunction((text) => [...document.querySelectorAll("button[aria-expanded]")].some((b) => b.textContent.includes(text)), `${usd(pay.monthlyCents)}/mo`);
    await panel.getByText(`${pay.baseLabel}: ${usd(pay.baseCents)}`, { exact: false }).waitFor();
    assert.match(await payCard.textContent(), new RegExp(`\\${usd(pay.monthlyCents)}/mo`));

    // A what-if row changes the shown total but not the pay.
    await panel.getByRole("button", { name: "+ What-if row (not saved)" }).click();
    const withWhatIf = await native("combined_rating", { ratings: [...ratings, { percent: 10, limb: null }] });
    await page.waitForFunction((text) => [...document.querySelectorAll("button[aria-expanded]")].some((b) => b.textContent.includes(text)), `${withWhatIf.combined}% raw ${withWhatIf.raw} · incl. what-ifs`);
    assert.match(await payCard.textContent(), new RegExp(`\\${usd(pay.monthlyCents)}/mo`));

    // The dependants are stored over the profile without losing its other fields.
    const wanted = { bah: { zip: "10001", grade: "E-1", withDependents: true }, note: "kept", spouse: true, spouseAa: false, childrenUnder18: 2, childrenSchool: 0, dependentParents: 0, smcLevel: "", smcK: 0 };
    let profile;
    await eventually(async () => isDeepStrictEqual((profile = JSON.parse(await native("get_pay_profile", {}))), wanted), "the dependants are stored");
    assert.deepEqual(profile, wanted);
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("looks up housing, estimates a term and shows file coverage, in both themes", async () => {
    for (const [title, category, docDate] of [
      ["DD-214", "DD-214 / Separation Docs", "2012-12-20"],
      ["Sick call 2010", "Service Treatment Records", "2010-03-15"],
      ["Undated buddy letter", "Buddy/Lay Statements", null],
    ]) {
      await native("create_document", { new: { title, category, docDate } });
    }
    const page = await newPage();
    const panel = await openPanel(page);
    // The pinned lookup fills the ZIP and grade.
    const zip = panel.getByLabel("ZIP code");
    await waitValue(zip, "10001");
    await panel.getByLabel("Pay grade").selectOption("E-5");
    await panel.getByRole("button", { name: "Look up" }).click();
    const bah = await native("bah_lookup", { zip: "10001", grade: "E-5", withDependents: true });
    await panel.getByText(`${bah.mhaName} (${bah.mha}) · E-5 with dependents`, { exact: false }).waitFor();
    await zip.fill("10001");
    await panel.getByLabel("Term starts").fill(typedDate("2025-08-20"));
    await panel.getByLabel("Term ends").fill(typedDate("2025-12-15"));
    await panel.getByLabel("GI Bill percentage (from your COE)").selectOption("80");
    await panel.getByRole("button", { name: "Estimate" }).click();
    await panel.getByText(`${usd(Math.round((bah.monthlyCents * 80) / 100))}/mo`).waitFor();
    await panel.getByText(/3 full months and 2 prorated by day/).waitFor();

    await panel.getByRole("button", { name: "+ Add service period" }).click();
    await panel.getByLabel("Service period 1 from").fill(typedDate("2010-01-01"));
    await panel.getByLabel("Service period 1 to").fill(typedDate("2012-12-31"));
    await panel.getByText(/No documents dated between .* \(33 months\)\./).waitFor();
    await panel.getByText(/1 imported document has no “date on document”/).waitFor();
    const periods = [{ from: "2010-01-01", to: "2012-12-31" }];
    await eventually(async () => isDeepStrictEqual(JSON.parse(await native("get_service_periods", {})), periods), "the service period is stored");

    // Records linked to one condition, for its detail.
    const knee = (await native("list_conditions", {})).find((c) => c.name === "Left knee strain");
    await native("create_document", { new: { title: "Ortho visit", category: "Private Medical Records", docDate: "2024-05-02", relatedConditionId: knee.id } });
    await native("create_appointment", { new: { title: "Knee exam", apptType: "C&P Exam", scheduledAt: "2026-02-03T15:30:00.000Z", location: "VA clinic", relatedConditionId: knee.id } });
    await native("create_symptom_entry", { new: { entryDate: "2025-11-02", description: "Knee gave out on the stairs", severity: 6, relatedConditionId: knee.id } });
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.setViewportSize(MIN_WINDOW);
      const again = await openPanel(page);
      await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, theme === "dark");
      await again.getByText(/\(33 months\)\./).waitFor();
      await again.getByRole("button", { name: "Show linked items: Left knee strain" }).click();
      await again.getByText("2/7 gathered").waitFor();
      assert.deepEqual(await seriousViolations(page), [], `benefits panel, ${theme} theme`);
      await shot(page, `benefits-${theme}`);
      // The whole panel at once, for a person to read.
      await page.setViewportSize({ width: MIN_WINDOW.width, height: 2600 });
      await shot(page, `benefits-whole-${theme}`);
    }
    await page.setViewportSize(MIN_WINDOW);
    await setTheme(page, "light");
    // A linked document opens in the drawer, and the panel closes.
    const last = await openPanel(page);
    await last.getByRole("button", { name: "Show linked items: Left knee strain" }).click();
    await last.getByRole("button", { name: /Ortho visit/ }).click();
    const drawer = page.getByRole("dialog", { name: "Ortho visit" });
    await drawer.waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Benefits & conditions" }).count(), 0);
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("writes nothing when the stored profile cannot be read", async () => {
    const before = await native("get_pay_profile", {});
    const page = await newPage();
    // The test runs the page's timers itself at the end (the last flow of this
    // file: the clock stays installed in the browser context).
    await page.clock.install();
    const writes = [];
    let barrierSeen = false;
    page.on("request", (r) => {
      if (r.url().includes("/__invoke/set_pay_profile")) writes.push(r.postData());
      if (r.url().endsWith("/?after-close")) barrierSeen = true;
    });
    await page.route("**/__invoke/get_pay_profile", (route) =>
      route.fulfill({
        status: 200,
        headers: { "Content-Type": "application/json", "X-Lark-Outcome": "error" },
        body: JSON.stringify({ kind: "database", message: "Database error: disk I/O error" }),
      }),
    );
    const panel = await openPanel(page);
    await panel.getByText(/couldn't be read \(Database error: disk I\/O error\), so changes here aren't saved/).waitFor();
    // The pay still follows the controls, from the native side.
    await panel.getByRole("checkbox", { name: "Spouse", exact: true }).check();
    await panel.getByLabel("Children under 18").selectOption("0");
    // Pinning the VR&E amount reads the profile first, so it fails too.
    await panel.getByRole("region", { name: "VR&E subsistence (Chapter 31)" }).getByRole("button", { name: "Show on Benefits summary" }).click();
    await panel.getByText("Database error: disk I/O error", { exact: true }).waitFor();
    await shot(page, "benefits-profile-unreadable");
    await panel.getByRole("button", { name: "Close panel" }).click();
    await panel.waitFor({ state: "detached" });
    // Any save the page still had waiting is due within seconds: run the
    // page's clock past it, then make one more request, which comes after
    // every request those timers made.
    await page.clock.runFor(5_000);
    await page.evaluate(() => fetch("/?after-close").then((r) => r.text()));
    await eventually(() => barrierSeen, "the page's last request is seen");
    assert.deepEqual(writes, []);
    assert.equal(await native("get_pay_profile", {}), before);
    await page.close();
  });
});
