// The dashboard's cards with the real native side: a claim date, a records
// request and a claim stage added and completed from their cards and read back
// through the commands; a claim tracker that fails to load or can't be read is
// left untouched; every card shown and scanned in both themes at the window's
// minimum size; the timeline says what its scrolling box hides.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { typedDate } from "./fixtures.mjs";
import { useLoopback } from "./harness.mjs";
import { MIN_WINDOW, openMainWindow, reloadInTheme, seriousViolations, shot, shotOf } from "./shots.mjs";
import { eventually } from "./waits.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";

const CARD_IDS = ["featured", "documents", "deadlines", "appointments", "claimTracker", "benefits", "symptoms", "conditionsOverview", "getRecords", "timeline", "recordRequests"];
const EVERY_CARD = JSON.stringify(CARD_IDS.map((id) => ({ id, visible: true, size: "large" })));

const pad = (n) => String(n).padStart(2, "0");
const localDate = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const daysFromNow = (n) => {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return localDate(d);
};

async function ok(cmd, args) {
  const r = await lark.call(cmd, args);
  assert.equal(r.outcome, "ok", `${cmd}: ${JSON.stringify(r.value)}`);
  return r.value;
}

/** The dashboard with every card shown, in a theme. */
async function openDashboard(theme = "light") {
  const page = await openMainWindow(lark);
  await page.evaluate((layout) => localStorage.setItem("tamrick.dashboard.layout.v1", layout), EVERY_CARD);
  await reloadInTheme(page, theme);
  return page;
}

const card = (page, id) => page.locator(`[data-card="${id}"]`);

describe("dashboard cards", () => {
  it("opens on a vault with claim records", async () => {
    await ok("setup", { password: PASSWORD });
    const back = await ok("create_condition", { name: "Lower back strain", isServiceConnected: true });
    const ears = await ok("create_condition", { name: "Tinnitus", isServiceConnected: true });
    await ok("set_condition_rating", { id: back.id, vaRating: 40, bilateralLimb: null });
    await ok("set_condition_rating", { id: ears.id, vaRating: 10, bilateralLimb: null });
    await ok("set_pay_profile", { json: JSON.stringify({ spouse: true, bah: { zip: "22201", grade: "E-5", withDependents: true } }) });
    const letter = await ok("create_document", { new: { title: "Rating decision 2024", category: "VA Decision Letters", docDate: "2024-10-02", relatedConditionId: back.id } });
    await ok("create_document", { new: { title: "DD-214 Member 4", category: "DD-214 / Separation Docs", docDate: "2012-06-30" } });
    await ok("toggle_featured_document", { id: letter.id });
    await ok("create_symptom_entry", { new: { entryDate: daysFromNow(-3), condition: "Lower back strain", severity: 6, description: "Stiff after the drive" } });
    await ok("set_symptom_tracker", { json: JSON.stringify({ symptoms: [{ id: "s-1", name: "lower back strain", createdAt: new Date().toISOString() }] }) });
    const soon = new Date();
    soon.setDate(soon.getDate() + 2);
    soon.setHours(9, 30, 0, 0);
    await ok("create_appointment", { new: { title: "C&P exam, back", scheduledAt: soon.toISOString(), location: "VA clinic", relatedConditionId: back.id } });
    await ok("create_deadline", { new: { title: "Send the evidence", dueDate: daysFromNow(10), source: "VA letter", kind: "due" } });
  });

  it("adds and completes a claim date, a records request and a claim stage from their cards", async () => {
    const page = await openDashboard();

    // A claim filed today, then marked decided.
    const dates = card(page, "deadlines");
    await dates.getByText("in 10 days").waitFor();
    await dates.getByRole("button", { name: "+ Add" }).click();
    await dates.getByLabel("What did you file?").fill("  Increased rating (back) ");
    await dates.getByLabel("Date filed").fill(typedDate(daysFromNow(0)));
    await dates.getByLabel("Note (optional)").fill("Filed online");
    await dates.getByRole("button", { name: "Add", exact: true }).click();
    await dates.getByText("Filed today").waitFor();
    await dates.getByRole("checkbox", { name: "Mark as decided/closed: Increased rating (back)" }).click();
    await dates.getByText("Decided").waitFor();
    const deadlines = await ok("list_deadlines", {});
    const filed = deadlines.find((d) => d.title === "Increased rating (back)");
    assert.deepEqual([filed.kind, filed.dueDate, filed.source, filed.done], ["filed", daysFromNow(0), "Filed online", true]);
    // The timeline follows the change.
    await card(page, "timeline").getByText("Increased rating (back)").waitFor();

    // A records request sent today, then received.
    const requests = card(page, "recordRequests");
    await requests.getByRole("button", { name: "+ Add" }).click();
    await requests.getByLabel("What did you ask for?").fill("C-file (your full VA claims file)");
    await requests.getByLabel("Who did you ask?").fill("VA (FOIA / Privacy Act)");
    await requests.getByLabel("Reference no. (optional)").fill("FOIA-2025-1");
    await requests.getByRole("button", { name: "Save" }).click();
    await requests.getByText("0 days").waitFor();
    await requests.getByText("1 still outstanding.", { exact: false }).waitFor();
    await requests.getByRole("button", { name: "Mark received" }).click();
    await requests.getByText("Received", { exact: true }).waitFor();
    const [request] = await ok("list_record_requests", {});
    assert.deepEqual([request.what, request.requestedOn, request.reference, request.status, request.receivedOn], ["C-file (your full VA claims file)", daysFromNow(0), "FOIA-2025-1", "received", daysFromNow(0)]);

    // The standard stages, one done with a date, and a stage of the user's own.
    const tracker = card(page, "claimTracker");
    await tracker.getByRole("button", { name: "Add the standard VA claim stages" }).click();
    await tracker.getByText("Preparation for notification").waitFor();
    await tracker.getByRole("checkbox", { name: "Claim received done" }).click();
    await tracker.getByLabel("Date of Claim received").fill("01/06/2025");
    await tracker.getByLabel("New stage", { exact: true }).fill("Asked for a hearing");
    await page.keyboard.press("Enter");
    await tracker.getByText("Asked for a hearing").waitFor();
    let stored;
    await eventually(async () => {
      stored = JSON.parse(await ok("get_claim_tracker", {}));
      return stored.stages.length === 9 && stored.stages[0].date === "2025-01-06";
    }, "the tracker's stages are stored");
    assert.equal(stored.stages.length, 9);
    assert.deepEqual(stored.stages[0], { id: stored.stages[0].id, label: "Claim received", date: "2025-01-06", done: true });
    assert.equal(stored.stages[8].label, "Asked for a hearing");
    assert.match(stored.stages[8].id, /^[0-9a-z]{7}$/);

    // The page survives a reload with everything in place.
    await page.reload();
    await card(page, "claimTracker").getByText("Asked for a hearing").waitFor();
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("a claim tracker that fails to load shows the error, can't be edited and writes nothing", async () => {
    const before = await ok("get_claim_tracker", {});
    const page = await lark.newPage();
    const writes = [];
    await page.route("**/__invoke/set_claim_tracker", (route) => {
      writes.push(route.request().postData());
      return route.continue();
    });
    await page.route("**/__invoke/get_claim_tracker", (route) =>
      route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "error" }, body: JSON.stringify({ kind: "database", message: "Database error: disk I/O error" }) }),
    );
    await page.setViewportSize(MIN_WINDOW);
    await page.addInitScript((layout) => localStorage.setItem("tamrick.dashboard.layout.v1", layout), EVERY_CARD);
    await page.goto(`${lark.base}/`);
    const tracker = card(page, "claimTracker");
    await tracker.getByText("Database error: disk I/O error").waitFor();
    await tracker.getByText("Couldn't load your claim tracker.").waitFor();
    assert.equal(await tracker.getByLabel("New stage", { exact: true }).count(), 0);
    assert.equal(await tracker.getByRole("checkbox").count(), 0);
    await shot(page, "cards-tracker-failed-light");
    assert.deepEqual(writes, []);
    assert.equal(await ok("get_claim_tracker", {}), before);

    // Once the vault answers, "Try again" shows the stored stages.
    await page.unroute("**/__invoke/get_claim_tracker");
    await tracker.getByRole("button", { name: "Try again" }).click();
    await tracker.getByText("Asked for a hearing").waitFor();
    assert.deepEqual(writes, []);
    await page.close();
  });

  it("stored tracker text that can't be read is kept until the user replaces it", async () => {
    await ok("set_claim_tracker", { json: '{"stages": "written by hand"}' });
    const page = await openDashboard();
    const tracker = card(page, "claimTracker");
    await tracker.getByText("Your saved claim tracker can't be read.").waitFor();
    await tracker.getByText("Show the stored text").click();
    await tracker.getByText('{"stages": "written by hand"}').waitFor();
    assert.equal(await ok("get_claim_tracker", {}), '{"stages": "written by hand"}');
    await tracker.getByRole("button", { name: "Start a new claim tracker" }).click();
    await tracker.getByRole("button", { name: "Replace it" }).click();
    await tracker.getByRole("button", { name: "Add the standard VA claim stages" }).waitFor();
    assert.equal(await ok("get_claim_tracker", {}), '{"stages":[]}');
    await tracker.getByRole("button", { name: "Add the standard VA claim stages" }).click();
    await tracker.getByRole("checkbox", { name: "Claim received done" }).click();
    await tracker.getByRole("checkbox", { name: "Claim received done" }).and(page.locator(":checked")).waitFor();
    await page.close();
  });

  it("shows every card, scanned in both themes", async () => {
    for (const theme of ["light", "dark"]) {
      const page = await openDashboard(theme);
      await card(page, "benefits").getByRole("img", { name: /Combined rating \d+ percent/ }).waitFor();
      await card(page, "benefits").getByText("BAH", { exact: true }).waitFor();
      await card(page, "symptoms").getByText(/^1 journal entry · last/).waitFor();
      await card(page, "timeline").getByText("Rating decision 2024").waitFor();
      await card(page, "featured").getByRole("button", { name: "Rating decision 2024 VA Decision Letters" }).waitFor();
      await card(page, "appointments").getByText("C&P exam, back").waitFor();
      assert.deepEqual(await seriousViolations(page), [], `every card, ${theme} theme`);
      await shot(page, `cards-${theme}`);

      // The calendar views, with the keyboard.
      const appts = card(page, "appointments");
      await appts.getByRole("button", { name: "Week" }).focus();
      await page.keyboard.press("Enter");
      await appts.getByText("Next appointment").waitFor();
      assert.deepEqual(await seriousViolations(page), [], `week view, ${theme} theme`);
      await appts.getByRole("button", { name: "Month" }).click();
      await appts.getByRole("button", { name: /: 1 appointment$/ }).waitFor();
      assert.deepEqual(await seriousViolations(page), [], `month view, ${theme} theme`);
      await shot(page, `cards-month-${theme}`);
      await appts.getByRole("button", { name: "List" }).click();
      // "+" opens the appointments panel on a new appointment; "Manage" on the list.
      await appts.getByRole("button", { name: "Add an appointment" }).click();
      const panel = page.getByRole("dialog", { name: "Appointments" });
      await panel.getByLabel("Title").waitFor();
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      await appts.getByRole("button", { name: "Manage" }).click();
      await panel.getByText("C&P exam, back").waitFor();
      assert.equal(await panel.getByLabel("Title").count(), 0);
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });

      // The add forms open.
      await card(page, "deadlines").getByRole("button", { name: "+ Add" }).click();
      await card(page, "recordRequests").getByRole("button", { name: "+ Add" }).click();
      await page.getByRole("form", { name: "Add a claim date" }).waitFor();
      await page.getByRole("form", { name: "Log a records request" }).waitFor();
      assert.deepEqual(await seriousViolations(page), [], `forms open, ${theme} theme`);
      await shot(page, `cards-forms-${theme}`);
      assert.deepEqual(page.problems, [], "no script or content-policy errors");
      await page.close();
    }
  });

  it("says how many older timeline items are out of sight below its box", async () => {
    for (let i = 0; i < 24; i++) {
      await ok("create_document", { new: { title: `Treatment note ${i + 1}`, category: "Private Medical Records", docDate: `${2014 + Math.floor(i / 4)}-0${1 + (i % 4)}-15` } });
    }
    for (const theme of ["light", "dark"]) {
      const page = await openDashboard(theme);
      const timeline = card(page, "timeline");
      const region = timeline.getByRole("region", { name: "Timeline items" });
      const cue = timeline.getByText(/\d+ older items below\. Scroll the list to see them\./);
      await cue.waitFor();
      // Assistive technology hears the same line as the box's description.
      const cueText = await cue.textContent();
      const described = await region.getAttribute("aria-describedby");
      assert.equal(await page.locator(`[id="${described}"]`).textContent(), cueText);
      await timeline.scrollIntoViewIfNeeded();
      assert.deepEqual(await seriousViolations(page), [], `timeline cue, ${theme} theme`);
      await shotOf(timeline, `timeline-cue-${theme}`);
      // The keyboard scrolls the box to its end; the oldest item shows and the cue goes.
      await region.focus();
      await page.keyboard.press("End");
      await cue.waitFor({ state: "detached" });
      // On the way to the end the line may say "1 older item below" for a
      // moment; the box loses its description once nothing is below.
      await page.waitForFunction((el) => !el.hasAttribute("aria-describedby"), await region.elementHandle());
      assert.ok(await timeline.getByText("DD-214 Member 4").isVisible());
      await shotOf(timeline, `timeline-end-${theme}`);
      // Oldest first: what is below is newer.
      await timeline.getByRole("button", { name: "Newest first" }).click();
      await region.focus();
      await page.keyboard.press("Home");
      await timeline.getByText(/\d+ newer items below\./).waitFor();
      assert.deepEqual(page.problems, []);
      await page.close();
    }
  });

  it("says how many requests and appointments are out of sight below their lists", async () => {
    for (let i = 0; i < 8; i++) {
      await ok("create_record_request", { new: { what: `Treatment records, clinic ${i + 1}`, source: "Private provider", requestedOn: daysFromNow(-30 - i), reference: null } });
      const at = new Date();
      at.setDate(at.getDate() + 3 + i);
      at.setHours(10, 0, 0, 0);
      await ok("create_appointment", { new: { title: `Physical therapy ${i + 1}`, scheduledAt: at.toISOString(), location: "VA clinic", relatedConditionId: null } });
    }
    for (const theme of ["light", "dark"]) {
      const page = await openDashboard(theme);
      for (const [id, name, cuePattern] of [
        ["recordRequests", "Records requests", /\d+ more requests below\. Scroll the list to see them\.$/],
        ["appointments", "Upcoming appointments", /\d+ more appointments below\. Scroll the list to see them\.$/],
      ]) {
        const box = card(page, id);
        const region = box.getByRole("region", { name });
        const cue = box.getByText(cuePattern);
        await cue.waitFor();
        const described = await region.getAttribute("aria-describedby");
        assert.equal(await page.locator(`[id="${described}"]`).textContent(), await cue.textContent());
        await box.scrollIntoViewIfNeeded();
        assert.deepEqual(await seriousViolations(page), [], `${id} cue, ${theme} theme`);
        await shotOf(box, `${id}-cue-${theme}`);
        // The keyboard scrolls the box to its end; the cue goes and the last row is inside the box.
        await region.focus();
        await page.keyboard.press("End");
        // (The count goes down as the box scrolls; "1 more request" is the last line before it goes.)
        await box.getByText(/\d+ more \w+ below\. Scroll the list/).waitFor({ state: "detached" });
        assert.equal(await region.getAttribute("aria-describedby"), null);
        const [outer, row] = [await region.boundingBox(), await region.locator("li").last().boundingBox()];
        assert.ok(row.y >= outer.y && row.y + row.height <= outer.y + outer.height + 1, `${id}: the last row shows`);
      }
      assert.deepEqual(page.problems, []);
      await page.close();
    }
  });
});
